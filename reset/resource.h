// Resource identifiers of Renew Credential (resources/renew_credential.rc).
#pragma once

#define IDD_USERS 102
#define IDR_MAINFRAME 128
#define IDD_CHANGE_PASSWORD 129
#define IDI_RENEW 132

#define IDC_SERVER 1000
#define IDC_USER_NAME 1001
#define IDC_USER_LIST 1002
#define IDC_NEW_PASSWORD 1003
#define IDC_CONFIRM_PASSWORD 1004
#define IDI_DATA_LOSS 1005
#define IDC_GENERATE_PASSPHRASE 1006
#define IDC_PASSPHRASES 1007
#define IDC_RENEW_CREDENTIAL 1009
#define IDC_LOAD_USERS 1010
#define IDC_FIND 1011
#define IDC_LOAD_STATUS 1012
