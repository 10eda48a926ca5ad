#include "reset/password_dlg.h"

#include "engine/check.h"
#include "engine/passphrase.h"
#include "engine/wipe.h"
#include "platform/accounts.h"
#include "reset/resource.h"
#include "shell/text.h"

#include <cstdio>
#include <cstring>
#include <string>

UI_BEGIN_MESSAGE_MAP(CChangePasswordDlg, PasswordDlg)
UI_ON_BN_CLICKED(IDC_GENERATE_PASSPHRASE, &PasswordDlg::FillPassphrases)
UI_END_MESSAGE_MAP()

namespace {

constexpr int password_limit = 127;  // the longest password the dialog sets
// One character more than the limit is read, so that a longer password is refused as such
// instead of being cut to its first 127 characters and set as that.
constexpr int password_buffer_size = password_limit + 2;
// The password as the policy judges it, in the ANSI code page: room for 127 characters of
// any code page, UTF-8 included.
constexpr std::size_t judged_password_size = 4 * (password_limit + 1);
constexpr std::size_t wide_buffer_size = 1024;
constexpr std::size_t passphrase_text_size = 1024;
constexpr int passphrase_count = 4;

// A password as typed, wide, wiped on every way out.
using TypedPassword = WipedBuffer<platform::WideChar, password_buffer_size>;

bool longer_than_limit(const platform::WideChar *text) {
    for (int k = 0; k <= password_limit; ++k)
        if (text[k] == 0) return false;
    return true;
}

bool same_text(const platform::WideChar *a, const platform::WideChar *b) {
    for (; *a == *b; ++a, ++b)
        if (*a == 0) return true;
    return false;
}

const char *set_info_message(platform::NetStatus status, const char **caption) {
    switch (status) {
    case platform::error_access_denied:
        *caption = reset::setting_caption;
        return reset::access_denied_text;
    case platform::error_invalid_password:
        *caption = reset::bad_old_password_caption;
        return reset::bad_old_password_text;
    case platform::nerr_password_too_short:
        *caption = reset::policy_caption;
        return reset::too_short_text;
    default:
        *caption = reset::setting_caption;
        return reset::unknown_error_text;
    }
}

}  // namespace

PasswordDlg::PasswordDlg(PolicyParams *params, const char *server, const char *user_name,
                         const platform::WideChar *controller)
    : CommonDlg(IDD_CHANGE_PASSWORD, IDI_RENEW, params),
      m_idPassphrases(IDC_PASSPHRASES),
      m_idUserName(IDC_USER_NAME),
      m_idNewPassword(IDC_NEW_PASSWORD),
      m_idConfirmPassword(IDC_CONFIRM_PASSWORD),
      m_controller(controller != nullptr ? controller : platform::WideString()) {
    std::snprintf(m_account, sizeof m_account, "%s\\%s", server != nullptr ? server : "",
                  user_name != nullptr ? user_name : "");
}

bool PasswordDlg::OnInitDialog() {
    CommonDlg::OnInitDialog();
    SetDlgItemText(m_idUserName, m_account);
    FillPassphrases();
    return true;
}

void PasswordDlg::FillPassphrases() {
    WipedBuffer<char, passphrase_text_size> text;
    std::size_t total = 0;
    int made = 0;
    for (int i = 0; i < passphrase_count; ++i) {
        char *passphrase = generate_passphrase(&m_params->quality);
        // None now means none for the rest too (the policy or the random source): stop, and
        // show what was made.
        if (passphrase == nullptr) break;
        total += std::strlen(passphrase) + 2;
        if (total >= passphrase_text_size) {
            wipe_and_free(passphrase);
            break;
        }
        bounded_append(text.text(), passphrase, text.size());
        wipe_and_free(passphrase);
        bounded_append(text.text(), "\r\n", text.size());
        ++made;
    }
    SetDlgItemText(m_idPassphrases, made > 0 ? text.text() : reset::no_passphrase_text);
}

void PasswordDlg::DoDataExchange(ui::DataExchange *dx) {
    ui::DDX_Control(dx, ui::id_ok, m_actionButton);
    ui::DDX_Control(dx, ui::id_cancel, m_closeButton);
    if (dx->m_bSaveAndValidate && !SavePassword()) dx->Fail();
}

void PasswordDlg::ShowError(const char *text, const char *caption) {
    MessageBox(text, caption, ui::mb_icon_error | ui::mb_ok);
}

void PasswordDlg::ClearPasswordFields() {
    SetDlgItemText(m_idNewPassword, "");
    SetDlgItemText(m_idConfirmPassword, "");
    // Every refusal ends here: the next attempt starts where the password is typed.
    GotoDlgCtrl(m_idNewPassword);
}

bool PasswordDlg::SavePassword() {
    // Every copy of the password is wiped as soon as it is no longer needed, before any box
    // shows, and again on the way out, whatever the way. The fields are read as wide text:
    // what was typed is what is set.
    TypedPassword new_password;
    TypedPassword confirmation;
    GetDlgItemText(m_idNewPassword, new_password.data(), password_buffer_size);
    GetDlgItemText(m_idConfirmPassword, confirmation.data(), password_buffer_size);

    bool same = same_text(new_password.data(), confirmation.data());
    secure_wipe(confirmation.data(), confirmation.bytes());
    if (!same) {
        secure_wipe(new_password.data(), new_password.bytes());
        ShowError(reset::mismatch_text, reset::mismatch_caption);
        ClearPasswordFields();
        return false;
    }
    if (longer_than_limit(new_password.data())) {
        secure_wipe(new_password.data(), new_password.bytes());
        ShowError(reset::too_long_password_text, reset::policy_caption);
        ClearPasswordFields();
        return false;
    }

    // The policy judges 8-bit text in the ANSI code page: a password it cannot see exactly
    // there is refused rather than judged as a different one.
    platform::Accounts &accounts = platform::accounts();
    WipedBuffer<char, judged_password_size> judged;
    bool lossy = false;
    if (!accounts.wide_to_ansi(new_password.data(), judged.text(), judged.size(), &lossy) ||
        lossy) {
        secure_wipe(judged.data(), judged.bytes());
        secure_wipe(new_password.data(), new_password.bytes());
        ShowError(reset::unrepresentable_password_text, reset::policy_caption);
        ClearPasswordFields();
        return false;
    }

    AccountInfo account{m_account, "", ""};
    const char *reason =
        m_lists.check_quality(&m_params->quality, judged.text(), nullptr, &account);
    secure_wipe(judged.data(), judged.bytes());
    if (reason != nullptr) {
        secure_wipe(new_password.data(), new_password.bytes());
        char message[128];
        std::snprintf(message, sizeof message, "Reason: %s", reason);
        ShowError(message, reset::policy_caption);
        ClearPasswordFields();
        return false;
    }

    // The server part ends at the last backslash: user names cannot hold one, while a server
    // may be written "\\name".
    const char *slash = std::strrchr(m_account, '\\');
    std::size_t server_length = slash != nullptr ? static_cast<std::size_t>(slash - m_account) : 0;
    const char *user_name = slash != nullptr ? slash + 1 : m_account;

    if (std::strchr(user_name, platform::unrepresentable_mark) != nullptr) {
        secure_wipe(new_password.data(), new_password.bytes());
        ShowError(reset::unrepresentable_user_text, reset::setting_caption);
        ClearPasswordFields();
        return false;
    }

    platform::WideChar wide_user[wide_buffer_size];
    platform::WideChar wide_server[wide_buffer_size];
    if (!accounts.ansi_to_wide(user_name, std::strlen(user_name), wide_user, wide_buffer_size) ||
        !accounts.ansi_to_wide(m_account, server_length, wide_server, wide_buffer_size)) {
        secure_wipe(new_password.data(), new_password.bytes());
        ShowError(reset::unconvertible_text, reset::setting_caption);
        ClearPasswordFields();
        return false;
    }

    platform::UserInfo1003 info{new_password.data()};
    platform::NetStatus status = accounts.net_user_set_info(
        m_controller.empty() ? wide_server : m_controller.c_str(), wide_user, 1003,
        reinterpret_cast<const unsigned char *>(&info), nullptr);
    secure_wipe(new_password.data(), new_password.bytes());
    if (status != platform::nerr_success) {
        const char *caption = nullptr;
        std::string text = set_info_message(status, &caption);
        if (text == reset::unknown_error_text)
            text += std::string("\n\n") + reset::system_says_text +
                    platform::describe_status(accounts, status);
        ShowError(text.c_str(), caption);
        ClearPasswordFields();
        return false;
    }
    char done[sizeof m_account + 64];
    std::snprintf(done, sizeof done, reset::success_text, m_account);
    MessageBox(done, reset::success_caption, ui::mb_icon_information | ui::mb_ok);
    return true;
}
