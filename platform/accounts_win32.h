// The conversions of the real account services (Windows only), open to tests for any code page.
#pragma once

#include "platform/accounts.h"

#include <cstddef>

namespace platform {

// Accounts::wide_to_ansi for `code_page` in place of the system's ANSI code page.
bool wide_to_code_page(unsigned int code_page, const WideChar *text, char *out,
                       std::size_t capacity, bool *lossy);

}  // namespace platform
