// The system's own text for a Windows error code.
#pragma once

#include <string>

#include <windows.h>

namespace fileio {

std::string system_error_text(DWORD code);

}  // namespace fileio
