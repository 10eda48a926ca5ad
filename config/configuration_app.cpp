/*
 * Sets the help topic and theming, then supplies the configuration dialog on request.
 */
#include "config/configuration_app.h"

#include "config/configuration_dlg.h"

CConfigurationApp::CConfigurationApp() {
    m_helpTopic = "configuration.htm";
    m_windowsTheming = true;
}

CommonDlg *CConfigurationApp::CreateMainDialog(PolicyParams *params) {
    return new CConfigurationDlg(params);
}
