// The users dialog, Renew Credential's main window: the ordinary accounts of one server, and
// the reset dialog for the one picked.
#pragma once

#include "shell/common_dlg.h"

class CRenewCredentialDlg : public CommonDlg {
public:
    explicit CRenewCredentialDlg(PolicyParams *params);

    ui::ListControl m_userList;
    char m_server[256];  // the server of the last load

protected:
    void DoDataExchange(ui::DataExchange *dx) override;
    bool OnInitDialog() override;

    void OnRenewCredential();
    void OnLoadUsers();
    void OnUserListActivate(ui::NotifyInfo *info, long *result);
    void OnUserListClick(ui::NotifyInfo *info, long *result);

    UI_DECLARE_MESSAGE_MAP()

private:
    void UpdateRenewButton();
};

namespace reset {
constexpr const char *invalid_computer_text = "The computer name is invalid.";
constexpr const char *error_caption = "Error";
}  // namespace reset
