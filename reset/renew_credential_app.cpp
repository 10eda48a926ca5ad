#include "reset/renew_credential_app.h"

#include "reset/renew_credential_dlg.h"

CRenewCredentialApp::CRenewCredentialApp() {
    m_helpTopic = "renew_credential.htm";
    m_windowsTheming = false;
}

CommonDlg *CRenewCredentialApp::CreateMainDialog(PolicyParams *params) {
    return new CRenewCredentialDlg(params);
}
