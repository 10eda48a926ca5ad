// Renew Credential's dialogs on the headless backend, with the account services faked.
#pragma once

#include "engine/params.h"
#include "platform/accounts_fake.h"
#include "reset/account_loader.h"
#include "reset/password_dlg.h"
#include "reset/renew_credential_dlg.h"
#include "reset/resource.h"
#include "engine/policy_bounds.h"
#include "ui/headless.h"
#include "wipe_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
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

// Holds the calls that reach it until it is opened, as a slow server holds them.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_open; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until a call is held at the gate.
    void until_held() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_waiting > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

class ResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::headless::install();
        reset_params(&params);
        normalize_params(&params);
        accounts.computer_name = "PC1";
        clear_wipes();
    }
    void TearDown() override {
        gate.open();
        // No reading thread may outlive the fake it reads.
        reset::AccountLoad::WaitForAll();
        free_params(&params);
    }

    static CRenewCredentialDlg &users_dialog(DialogDriver &d) {
        return static_cast<CRenewCredentialDlg &>(d.dialog());
    }
    // Lets the accounts of the load under way arrive, up to its end.
    static void wait_loaded(DialogDriver &d) {
        ASSERT_TRUE(d.pump_until([&] { return !users_dialog(d).IsLoading(); })) << "the load never ended";
    }
    // "Load Users", and the accounts it gives.
    static void load(DialogDriver &d) {
        d.click(IDC_LOAD_USERS);
        wait_loaded(d);
    }

    // Runs the users dialog; `users` acts in it once its first load has ended (unless
    // `wait_first` is false), `reset` in each reset dialog it opens.
    void run_users(std::function<void(DialogDriver &)> users,
                   std::function<void(DialogDriver &)> reset = nullptr, bool wait_first = true) {
        ui::headless::on_dialog([users, reset, wait_first](DialogDriver &d) {
            if (d.template_id() == IDD_USERS) {
                if (wait_first) wait_loaded(d);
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

    // Types the password twice (UTF-8, typed as wide text) and presses OK.
    static void submit(DialogDriver &d, const std::string &password,
                       const std::string &confirmation) {
        d.set_wide_text(IDC_NEW_PASSWORD, W(password));
        d.set_wide_text(IDC_CONFIRM_PASSWORD, W(confirmation));
        d.click(ui::id_ok);
    }
    static void submit(DialogDriver &d, const std::string &password) {
        submit(d, password, password);
    }

    // What the list shows once the load under way has ended.
    static std::vector<std::string> listed(DialogDriver &d) {
        wait_loaded(d);
        return d.list_items(IDC_USER_LIST);
    }
    static std::vector<int> selected(DialogDriver &d) {
        const std::set<int> &s = d.list(IDC_USER_LIST).selected;
        return {s.begin(), s.end()};
    }

    PolicyParams params;
    platform::ScopedFakeAccounts accounts;
    Gate gate;
};

// A password that the default policy accepts.
constexpr const char *strong_password = "Quartz-Nimble-Harbor-97";
