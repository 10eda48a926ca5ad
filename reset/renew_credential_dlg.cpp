#include "reset/renew_credential_dlg.h"

#include "platform/accounts.h"
#include "reset/password_dlg.h"
#include "reset/resource.h"
#include "shell/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
constexpr std::size_t enum_server_size = 64;  // the server name is used up to 63 characters
constexpr int search_size = 128;              // the search text is read up to 127 characters
// The reading thread tells the dialog that accounts wait.
constexpr unsigned wm_accounts_arrived = ui::wm_app + 1;
}  // namespace

UI_BEGIN_MESSAGE_MAP(CRenewCredentialDlg, CommonDlg)
UI_ON_BN_CLICKED(IDC_RENEW_CREDENTIAL, &CRenewCredentialDlg::OnRenewCredential)
UI_ON_BN_CLICKED(IDC_LOAD_USERS, &CRenewCredentialDlg::OnLoadUsers)
UI_ON_NOTIFY(ui::lvn_itemactivate, IDC_USER_LIST, &CRenewCredentialDlg::OnUserListActivate)
UI_ON_NOTIFY(ui::nm_click, IDC_USER_LIST, &CRenewCredentialDlg::OnUserListClick)
UI_ON_NOTIFY(ui::lvn_getdispinfo, IDC_USER_LIST, &CRenewCredentialDlg::OnUserListText)
UI_ON_NOTIFY(ui::lvn_odfinditem, IDC_USER_LIST, &CRenewCredentialDlg::OnUserListFind)
UI_ON_EN_CHANGE(IDC_FIND, &CRenewCredentialDlg::OnFindChanged)
UI_ON_MESSAGE(wm_accounts_arrived, &CRenewCredentialDlg::OnAccountsArrived)
UI_END_MESSAGE_MAP()

CRenewCredentialDlg::CRenewCredentialDlg(PolicyParams *params)
    : CommonDlg(IDD_USERS, IDR_MAINFRAME, params) {
    m_server[0] = '\0';
    m_computerName[0] = '\0';
}

CRenewCredentialDlg::~CRenewCredentialDlg() = default;

void CRenewCredentialDlg::DoDataExchange(ui::DataExchange *dx) {
    ui::DDX_Control(dx, IDC_USER_LIST, m_userList);
    ui::DDX_Control(dx, IDC_RENEW_CREDENTIAL, m_actionButton);
    ui::DDX_Control(dx, ui::id_ok, m_closeButton);
}

bool CRenewCredentialDlg::OnInitDialog() {
    CommonDlg::OnInitDialog();

    // A domain member starts with its DNS domain, any other computer with its own name; when
    // neither can be read, the local computer (an empty name).
    // The computer's own name is read in any case: it names no domain.
    platform::Accounts &accounts = platform::accounts();
    std::uint32_t size = sizeof m_server;
    m_server[0] = '\0';
    const bool in_domain =
        accounts.get_computer_name_ex(platform::computer_name_dns_domain, m_server, &size) &&
        m_server[0] != '\0';
    size = sizeof m_computerName;
    if (!accounts.get_computer_name(m_computerName, &size)) m_computerName[0] = '\0';
    m_computerName[sizeof m_computerName - 1] = '\0';
    if (!in_domain) bounded_copy(m_server, m_computerName, sizeof m_server);
    m_server[sizeof m_server - 1] = '\0';
    SetDlgItemText(IDC_SERVER, m_server);

    m_userList.InsertColumn(0, "Username", ui::lvcfmt_left, 200, -1);
    OnLoadUsers();
    return true;
}

void CRenewCredentialDlg::StopLoading() { m_load.reset(); }

void CRenewCredentialDlg::OnOK() {
    const unsigned focus = GetFocusedControlId();
    if (focus == IDC_SERVER) {
        // A server typed and Enter: its users, as "Load Users" gives them.
        OnLoadUsers();
        return;
    }
    if (focus == IDC_FIND || focus == IDC_USER_LIST) {
        // Enter: the selected account's reset dialog; from the search box without a
        // selection, on to the list to choose one.
        if (m_userList.GetSelectedCount() > 0)
            OnRenewCredential();
        else if (focus == IDC_FIND && !m_shown.empty())
            GotoDlgCtrl(IDC_USER_LIST);
        return;
    }
    StopLoading();
    CommonDlg::OnOK();
}

void CRenewCredentialDlg::OnCancel() {
    StopLoading();
    CommonDlg::OnCancel();
}

void CRenewCredentialDlg::OnLoadUsers() {
    GetDlgItemText(IDC_SERVER, m_server, sizeof m_server);

    // A load still under way is dropped: the list is the new server's alone.
    StopLoading();
    m_accounts.clear();
    m_shown.clear();
    m_controller.clear();
    m_loadStatus = platform::nerr_success;
    m_userList.DeleteAllItems();

    platform::Accounts &accounts = platform::accounts();
    platform::WideChar server[enum_server_size];
    if (!accounts.ansi_to_wide(m_server, std::strlen(m_server), server, enum_server_size)) {
        // Not a text of the code page: no computer can carry that name.
        MessageBox(reset::invalid_computer_text, reset::error_caption,
                   ui::mb_icon_error | ui::mb_ok);
        ShowLoadStatus();
        UpdateRenewButton();
        return;
    }
    ui::Poster poster = GetPoster();
    m_load = std::make_unique<reset::AccountLoad>(
        accounts, platform::WideString(server), reset::may_name_a_domain(m_server, m_computerName),
        [poster] { poster.Post(wm_accounts_arrived); });
    ShowLoadStatus();
    UpdateRenewButton();
}

std::intptr_t CRenewCredentialDlg::OnAccountsArrived(std::uintptr_t, std::intptr_t) {
    if (m_load == nullptr) return 0;
    reset::AccountLoad::News news = m_load->Take();
    if (news.controller_found) m_controller = news.controller;
    for (reset::LoadedAccount &account : news.accounts) {
        m_accounts.push_back(std::move(account));
        if (Matches(m_accounts.back())) m_shown.push_back(m_accounts.size() - 1);
    }
    // Items are only added at the end: what shows and what is selected stays.
    m_userList.SetItemCountEx(static_cast<int>(m_shown.size()),
                              ui::lvsicf_noinvalidateall | ui::lvsicf_noscroll);
    if (!m_search.empty() && m_shown.size() == 1 && m_userList.GetSelectedCount() == 0) {
        SelectItem(0);
        UpdateRenewButton();
    }
    if (news.finished) {
        m_load.reset();
        m_loadStatus = news.status;
        UpdateRenewButton();
    }
    ShowLoadStatus();
    if (news.finished && (news.status == platform::rpc_s_server_unavailable ||
                          news.status == platform::nerr_invalid_computer))
        MessageBox(reset::invalid_computer_text, reset::error_caption,
                   ui::mb_icon_error | ui::mb_ok);
    return 0;
}

bool CRenewCredentialDlg::Matches(const reset::LoadedAccount &account) const {
    return m_search.empty() || account.key.find(m_search) != platform::WideString::npos;
}

void CRenewCredentialDlg::OnFindChanged() {
    ui::WideChar text[search_size];
    GetDlgItemText(IDC_FIND, text, search_size);
    platform::WideString search(text);
    platform::accounts().lower_case(search.data(), search.size());
    if (search == m_search) return;

    // The selected account stays selected while the search still finds it.
    const int item = m_userList.GetNextItem(-1, ui::lvni_selected);
    const std::size_t selected = item >= 0 && static_cast<std::size_t>(item) < m_shown.size()
                                     ? m_shown[item]
                                     : m_accounts.size();
    m_search = std::move(search);
    m_shown.clear();
    for (std::size_t i = 0; i < m_accounts.size(); ++i)
        if (Matches(m_accounts[i])) m_shown.push_back(i);
    m_userList.SetItemState(-1, 0, ui::lvis_selected | ui::lvis_focused);
    m_userList.SetItemCountEx(static_cast<int>(m_shown.size()), 0);
    auto at = std::find(m_shown.begin(), m_shown.end(), selected);
    if (at != m_shown.end())
        SelectItem(static_cast<int>(at - m_shown.begin()));
    else if (!m_search.empty() && m_shown.size() == 1)
        SelectItem(0);  // the one match: Enter opens its reset dialog
    UpdateRenewButton();
    ShowLoadStatus();
}

void CRenewCredentialDlg::SelectItem(int item) {
    m_userList.SetItemState(item, ui::lvis_selected | ui::lvis_focused,
                            ui::lvis_selected | ui::lvis_focused);
    m_userList.EnsureVisible(item, false);
}

void CRenewCredentialDlg::ShowLoadStatus() {
    char status[480];
    const int total = static_cast<int>(m_accounts.size());
    if (!m_search.empty())
        std::snprintf(status, sizeof status, reset::matching_status,
                      static_cast<int>(m_shown.size()), total);
    else if (total == 1)
        bounded_copy(status, reset::one_account_status, sizeof status);
    else
        std::snprintf(status, sizeof status, reset::accounts_status, total);
    char tail[320] = "";
    if (m_load != nullptr)
        bounded_copy(tail, reset::loading_status, sizeof tail);
    else if (m_loadStatus != platform::nerr_success)
        std::snprintf(tail, sizeof tail, reset::incomplete_status,
                      platform::describe_status(platform::accounts(), m_loadStatus).c_str());
    bounded_append(status, tail, sizeof status);
    SetDlgItemText(IDC_LOAD_STATUS, status);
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

void CRenewCredentialDlg::OnUserListText(ui::NotifyInfo *info, long *result) {
    *result = 0;
    ui::ListTextRequest *request = ui::ListTextRequest::From(info);
    if (request == nullptr || request->size <= 0) return;
    request->text[0] = '\0';
    if (request->item < 0 || static_cast<std::size_t>(request->item) >= m_shown.size() ||
        request->sub_item != 0)
        return;
    bounded_copy(request->text, m_accounts[m_shown[request->item]].name.c_str(),
                 static_cast<std::size_t>(request->size));
}

void CRenewCredentialDlg::OnUserListFind(ui::NotifyInfo *info, long *result) {
    // Typing in the list goes to the next account whose name begins with the letters typed.
    *result = -1;
    ui::ListFindRequest *request = ui::ListFindRequest::From(info);
    if (request == nullptr || request->text == nullptr || m_shown.empty()) return;
    platform::Accounts &accounts = platform::accounts();
    platform::WideChar text[search_size];
    if (!accounts.ansi_to_wide(request->text, std::strlen(request->text), text, search_size) ||
        text[0] == 0)
        return;
    platform::WideString typed(text);
    accounts.lower_case(typed.data(), typed.size());
    const std::size_t count = m_shown.size();
    const std::size_t start = request->start > 0 ? static_cast<std::size_t>(request->start) : 0;
    const std::size_t steps = request->wrap ? count : (start < count ? count - start : 0);
    for (std::size_t step = 0; step < steps; ++step) {
        const std::size_t item = (start + step) % count;
        const platform::WideString &key = m_accounts[m_shown[item]].key;
        if (request->partial ? key.compare(0, typed.size(), typed) == 0 : key == typed) {
            *result = static_cast<long>(item);
            return;
        }
    }
}

void CRenewCredentialDlg::OnRenewCredential() {
    if (m_userList.GetSelectedCount() == 0) return;
    int item = m_userList.GetNextItem(-1, ui::lvni_selected);
    if (item < 0 || static_cast<std::size_t>(item) >= m_shown.size()) return;
    // Copies: accounts may still arrive while the reset dialog is open.
    const std::string user_name = m_accounts[m_shown[item]].name;
    const platform::WideString controller = m_controller;
    // The server of the last load, whose accounts the list shows, not the field's text now;
    // the password goes to the writable controller that load found for a domain.
    CChangePasswordDlg dialog(m_params, m_server, user_name.c_str(),
                              controller.empty() ? nullptr : controller.c_str());
    dialog.DoModal();
}
