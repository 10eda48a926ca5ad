// The users dialog, Renew Credential's main window: the ordinary accounts of one server, read
// while the dialog answers, a search box that narrows the list, and the reset dialog for the
// account picked.
#pragma once

#include "reset/account_loader.h"
#include "shell/common_dlg.h"

#include <memory>
#include <string>
#include <vector>

class CRenewCredentialDlg : public CommonDlg {
public:
    explicit CRenewCredentialDlg(PolicyParams *params);
    ~CRenewCredentialDlg() override;

    ui::ListControl m_userList;  // a virtual list of the accounts the search matches
    char m_server[256];          // the server of the last load

    // Whether the accounts of the last load are still being read.
    bool IsLoading() const { return m_load != nullptr; }

protected:
    void DoDataExchange(ui::DataExchange *dx) override;
    bool OnInitDialog() override;
    // Enter in the server box loads its users; in the search box or the list it opens the
    // reset dialog; elsewhere, and "Close", it ends the dialog.
    void OnOK() override;
    void OnCancel() override;

    void OnRenewCredential();
    void OnLoadUsers();
    void OnUserListActivate(ui::NotifyInfo *info, long *result);
    void OnUserListClick(ui::NotifyInfo *info, long *result);
    void OnUserListText(ui::NotifyInfo *info, long *result);
    void OnUserListFind(ui::NotifyInfo *info, long *result);
    void OnFindChanged();
    std::intptr_t OnAccountsArrived(std::uintptr_t, std::intptr_t);

    UI_DECLARE_MESSAGE_MAP()

private:
    void UpdateRenewButton();
    void ShowLoadStatus();
    bool Matches(const reset::LoadedAccount &account) const;
    void SelectItem(int item);
    void StopLoading();

    std::vector<reset::LoadedAccount> m_accounts;  // the last load's, in the server's order
    std::vector<std::size_t> m_shown;  // the list's items: those the search matches, in order
    platform::WideString m_search;        // the search text, in lower case
    platform::WideString m_controller;    // the writable controller of the last load's domain
    std::unique_ptr<reset::AccountLoad> m_load;  // the reading under way, if any
    platform::NetStatus m_loadStatus = platform::nerr_success;  // how the last load ended
    char m_computerName[256];  // this computer's name, which names no domain
};

namespace reset {
constexpr const char *invalid_computer_text = "The computer name is invalid.";
constexpr const char *error_caption = "Error";
// The line under the buttons: how many accounts the list holds.
constexpr const char *accounts_status = "%d accounts";
constexpr const char *one_account_status = "1 account";
constexpr const char *matching_status = "%d of %d accounts";
constexpr const char *loading_status = ",\nstill loading";
constexpr const char *incomplete_status = ";\nthe server stopped the list: %s";
}  // namespace reset
