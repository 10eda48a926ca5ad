// Renew Credential's application class.
#pragma once

#include "shell/common_app.h"

class CRenewCredentialApp : public CommonApp {
public:
    CRenewCredentialApp();
    CommonDlg *CreateMainDialog(PolicyParams *params) override;
};
