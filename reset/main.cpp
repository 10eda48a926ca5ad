// The program's one application object.
#include "reset/renew_credential_app.h"

CRenewCredentialApp theApp;
