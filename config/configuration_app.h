// Configuration's application class.
#pragma once

#include "shell/common_app.h"

class CConfigurationApp : public CommonApp {
public:
    CConfigurationApp();
    // The dialog made here edits the policy that `params` points to.
    CommonDlg *CreateMainDialog(PolicyParams *params) override;
};
