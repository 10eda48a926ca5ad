#include "reset/renew_credential_dlg.h"

#include "platform/accounts.h"
#include "reset/password_dlg.h"
#include "reset/resource.h"

#include <cstring>

UI_BEGIN_MESSAGE_MAP(CRenewCredentialDlg, CommonDlg)
UI_ON_BN_CLICKED(IDC_RENEW_CREDENTIAL, &CRenewCredentialDlg::OnRenewCredential)
UI_ON_BN_CLICKED(IDC_LOAD_USERS, &CRenewCredentialDlg::OnLoadUsers)
UI_ON_NOTIFY(ui::lvn_itemactivate, IDC_USER_LIST, &CRenewCredentialDlg::OnUserListActivate)
UI_ON_NOTIFY(ui::nm_click, IDC_USER_LIST, &CRenewCredentialDlg::OnUserListClick)
UI_END_MESSAGE_MAP()

namespace {
constexpr std::size_t enum_server_size = 64;  // the server name is used up to 63 characters
constexpr std::size_t user_name_size = 128;   // names are listed up to 127 bytes
constexpr std::uint32_t user_info_level = 1;
}  // namespace

CRenewCredentialDlg::CRenewCredentialDlg(PolicyParams *params)
    : CommonDlg(IDD_USERS, IDR_MAINFRAME, params) {
    m_server[0] = '\0';
}

void CRenewCredentialDlg::DoDataExchange(ui::DataExchange *dx) {
    ui::DDX_Control(dx, IDC_USER_LIST, m_userList);
    ui::DDX_Control(dx, IDC_RENEW_CREDENTIAL, m_actionButton);
    ui::DDX_Control(dx, ui::id_ok, m_closeButton);
}

bool CRenewCredentialDlg::OnInitDialog() {
    CommonDlg::OnInitDialog();

    // A domain member starts with its DNS domain, any other computer with its own name; when
    // neither can be read, the local computer (an empty name).
    platform::Accounts &accounts = platform::accounts();
    std::uint32_t size = sizeof m_server;
    m_server[0] = '\0';
    if (!accounts.get_computer_name_ex(platform::computer_name_dns_domain, m_server, &size) ||
        m_server[0] == '\0') {
        size = sizeof m_server;
        if (!accounts.get_computer_name(m_server, &size)) m_server[0] = '\0';
    }
    m_server[sizeof m_server - 1] = '\0';
    SetDlgItemText(IDC_SERVER, m_server);

    m_userList.InsertColumn(0, "Username", ui::lvcfmt_left, 200, -1);
    OnLoadUsers();
    return true;
}

void CRenewCredentialDlg::OnLoadUsers() {
    GetDlgItemText(IDC_SERVER, m_server, sizeof m_server);

    platform::Accounts &accounts = platform::accounts();
    platform::WideChar server[enum_server_size];
    bool server_valid = accounts.ansi_to_wide(m_server, std::strlen(m_server), server,
                                              enum_server_size);
    m_userList.DeleteAllItems();
    if (!server_valid) {
        // Not a text of the code page: no computer can carry that name.
        MessageBox(reset::invalid_computer_text, reset::error_caption, ui::mb_icon_error | ui::mb_ok);
        UpdateRenewButton();
        return;
    }

    int item = 0;
    std::uint32_t resume_handle = 0;
    platform::NetStatus status;
    do {
        unsigned char *buffer = nullptr;
        std::uint32_t entries_read = 0, total_entries = 0;
        status = accounts.net_user_enum(server, user_info_level, platform::filter_all_accounts,
                                        &buffer, platform::max_preferred_length, &entries_read,
                                        &total_entries, &resume_handle);
        if (status == platform::nerr_success || status == platform::error_more_data) {
            const auto *users = reinterpret_cast<const platform::UserInfo1 *>(buffer);
            for (std::uint32_t i = 0; users != nullptr && i < entries_read; ++i) {
                const platform::UserInfo1 &user = users[i];
                if ((user.usri1_flags & platform::uf_normal_account) == 0 ||
                    user.usri1_name == nullptr)
                    continue;
                // A character the code page lacks is listed as '?', which the reset dialog
                // refuses rather than set the password of a different name.
                char name[user_name_size];
                if (!accounts.wide_to_ansi(user.usri1_name, name, sizeof name, nullptr)) continue;
                m_userList.InsertItem(item, name);
                ++item;
            }
        } else if (status == platform::rpc_s_server_unavailable ||
                   status == platform::nerr_invalid_computer) {
            MessageBox(reset::invalid_computer_text, reset::error_caption,
                       ui::mb_icon_error | ui::mb_ok);
        }
        if (buffer != nullptr) accounts.net_api_buffer_free(buffer);
    } while (status == platform::error_more_data);

    UpdateRenewButton();
}

void CRenewCredentialDlg::UpdateRenewButton() {
    m_actionButton.EnableWindow(m_userList.GetSelectedCount() > 0);
}

void CRenewCredentialDlg::OnUserListClick(ui::NotifyInfo *, long *result) {
    *result = 0;
    UpdateRenewButton();
}

void CRenewCredentialDlg::OnUserListActivate(ui::NotifyInfo *, long *result) {
    *result = 0;
    OnRenewCredential();
}

void CRenewCredentialDlg::OnRenewCredential() {
    if (m_userList.GetSelectedCount() == 0) return;
    int item = m_userList.GetNextItem(-1, ui::lvni_selected);
    if (item < 0) return;
    char user_name[user_name_size];
    m_userList.GetItemText(item, 0, user_name, sizeof user_name);
    // The server of the last load, whose accounts the list shows, not the field's text now.
    CChangePasswordDlg dialog(m_params, m_server, user_name);
    dialog.DoModal();
}
