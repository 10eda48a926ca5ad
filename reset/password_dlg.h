// The password reset dialog: one account, up to four generated passphrases, a new password
// and its confirmation, judged by the policy and set through the network-management calls
// exactly as typed.
#pragma once

#include "engine/list_index_cache.h"
#include "platform/accounts.h"
#include "shell/common_dlg.h"

#include <string>

class PasswordDlg : public CommonDlg {
public:
    // The account is the server text, a backslash and the user name (cut at 512 bytes). The
    // password is set on `controller` when one is given (the writable domain controller found
    // for a domain's name), else on the account's server.
    PasswordDlg(PolicyParams *params, const char *server, const char *user_name,
                const platform::WideChar *controller = nullptr);

    // Fills the passphrase box with up to four new passphrases.
    void FillPassphrases();

    char m_account[512];
    int m_idPassphrases;
    int m_idUserName;
    int m_idNewPassword;
    int m_idConfirmPassword;
    platform::WideString m_controller;  // empty: the account's server

protected:
    void DoDataExchange(ui::DataExchange *dx) override;
    bool OnInitDialog() override;

private:
    // The saving direction: check the typed password and set it. False keeps the dialog open.
    bool SavePassword();
    void ShowError(const char *text, const char *caption);
    void ClearPasswordFields();

    // The policy's word list and deny list, indexed at the first check.
    ListIndexCache m_lists;
};

// The dialog that the users dialog runs: the reset dialog with its "Generate Passphrase" button.
class CChangePasswordDlg : public PasswordDlg {
public:
    CChangePasswordDlg(PolicyParams *params, const char *server, const char *user_name,
                       const platform::WideChar *controller = nullptr)
        : PasswordDlg(params, server, user_name, controller) {}

    UI_DECLARE_MESSAGE_MAP()
};

// Texts of the reset dialog.
namespace reset {
constexpr const char *mismatch_text =
    "The password was not correctly confirmed. Please ensure that the password and "
    "confirmation match exactly.";
constexpr const char *mismatch_caption = "Password Mismatch";
constexpr const char *policy_caption = "Password policy error";
constexpr const char *setting_caption = "Error setting password";
constexpr const char *access_denied_text =
    "The user does not have access to the requested information.";
constexpr const char *bad_old_password_text = "The user has entered an invalid old password.";
constexpr const char *bad_old_password_caption = "Bad old password";
constexpr const char *too_short_text =
    "The password does not meet the password policy requirements. Check the minimum password "
    "length, password complexity, and password history requirements.";
constexpr const char *unknown_error_text =
    "An unknown error occurred when setting the new password.";
// Our own: what the system says of the result follows the unknown error's text, so that the
// administrator need not look a number up.
constexpr const char *system_says_text = "The system says: ";
// Our own: a reset that worked says so before the dialog closes.
constexpr const char *success_text = "The password of %s has been changed.";
constexpr const char *success_caption = "Password Changed";
// Our own: a user name that the code page could not represent names a different account.
constexpr const char *unrepresentable_user_text =
    "The user name contains characters that this computer's code page cannot represent, so "
    "this program cannot set its password. Set it with a tool that handles Unicode names.";
constexpr const char *unconvertible_text =
    "The account is not valid text in this computer's code page, so this program cannot set "
    "its password.";
// Our own: the policy judges passwords in the code page, so it could not see this one.
constexpr const char *unrepresentable_password_text =
    "The new password contains characters that this computer's code page cannot represent, so "
    "the password policy cannot check it. Nothing was changed. Please choose a password "
    "without them.";
// Our own: the dialog reads at most 127 characters, and a longer password is not cut to them.
constexpr const char *too_long_password_text =
    "The new password is longer than 127 characters, the most this program sets. Nothing was "
    "changed. Please choose a shorter password.";
// Shown in the passphrase box when the generator gave none (the policy's "max" is below the
// longest passphrase of its random bits, or no random bytes could be had).
constexpr const char *no_passphrase_text = "No passphrase could be generated.";
}  // namespace reset
