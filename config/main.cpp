// The program's one application object.
#include "config/configuration_app.h"

CConfigurationApp theApp;
