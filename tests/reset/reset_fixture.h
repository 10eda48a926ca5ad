// Renew Credential's dialogs on the headless backend, with the account services faked.
#pragma once

#include "engine/params.h"
#include "platform/accounts_fake.h"
#include "reset/password_dlg.h"
#include "reset/renew_credential_dlg.h"
#include "reset/resource.h"
#include "engine/policy_bounds.h"
#include "ui/headless.h"
#include "wipe_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using platform::FakeAccounts;
using platform::utf8_to_wide;
using platform::WideString;
using ui::headless::DialogDriver;
using ui::headless::MessageBoxRecord;
using ui::headless::record;

// A wide text from ASCII or UTF-8, for comparing with what the fake recorded.
inline WideString W(const std::string &text) { return utf8_to_wide(text); }

inline FakeAccounts::Account user(const std::string &name,
                                  std::uint32_t flags = platform::uf_normal_account) {
    return {utf8_to_wide(name), flags};
}

class ResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::headless::install();
        reset_params(&params);
        normalize_params(&params);
        accounts.computer_name = "PC1";
        clear_wipes();
    }
    void TearDown() override { free_params(&params); }

    // Runs the users dialog; `users` acts in it, `reset` in each reset dialog it opens.
    void run_users(std::function<void(DialogDriver &)> users,
                   std::function<void(DialogDriver &)> reset = nullptr) {
        ui::headless::on_dialog([users, reset](DialogDriver &d) {
            if (d.template_id() == IDD_USERS) {
                if (users) users(d);
            } else if (d.template_id() == IDD_CHANGE_PASSWORD) {
                if (reset) reset(d);
            }
        });
        CRenewCredentialDlg dialog(&params);
        dialog.DoModal();
    }

    // Runs the reset dialog for one account on its own; the result it ended with.
    std::intptr_t run_reset(const char *server, const char *user_name,
                            std::function<void(DialogDriver &)> act) {
        ui::headless::on_dialog([act](DialogDriver &d) { act(d); });
        CChangePasswordDlg dialog(&params, server, user_name);
        return dialog.DoModal();
    }

    // Types the password twice and presses OK.
    static void submit(DialogDriver &d, const std::string &password,
                       const std::string &confirmation) {
        d.set_text(IDC_NEW_PASSWORD, password);
        d.set_text(IDC_CONFIRM_PASSWORD, confirmation);
        d.click(ui::id_ok);
    }
    static void submit(DialogDriver &d, const std::string &password) {
        submit(d, password, password);
    }

    std::vector<std::string> listed(DialogDriver &d) const { return d.list(IDC_USER_LIST).items; }

    PolicyParams params;
    platform::ScopedFakeAccounts accounts;
};

// A password that the default policy accepts.
constexpr const char *strong_password = "Quartz-Nimble-Harbor-97";
