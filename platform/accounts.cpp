#include "platform/accounts.h"

namespace platform {

Accounts &default_accounts();  // the real calls on Windows, a fake without accounts elsewhere

namespace {
Accounts *chosen = nullptr;
}

Accounts &accounts() { return chosen != nullptr ? *chosen : default_accounts(); }
void set_accounts(Accounts *a) { chosen = a; }

}  // namespace platform
