// The wide text of the system's calls: UTF-16 code units on every platform. Shared by the seams
// here and by ui/, whose edits are read as wide text.
#pragma once

#include <string>

namespace platform {

#ifdef _WIN32
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif
using WideString = std::basic_string<WideChar>;

}  // namespace platform
