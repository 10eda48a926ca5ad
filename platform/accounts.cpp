#include "platform/accounts.h"

namespace platform {

Accounts &default_accounts();  // the real calls on Windows, a fake without accounts elsewhere

namespace {
Accounts *chosen = nullptr;
}

Accounts &accounts() { return chosen != nullptr ? *chosen : default_accounts(); }
void set_accounts(Accounts *a) { chosen = a; }

std::string describe_status(Accounts &accounts, NetStatus status) {
    char text[256];
    const std::string code = "error " + std::to_string(status);
    if (!accounts.status_text(status, text, sizeof text) || text[0] == '\0') return code;
    return std::string(text) + " (" + code + ")";
}

}  // namespace platform
