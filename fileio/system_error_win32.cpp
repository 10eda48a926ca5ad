/*
 * Turns a Windows error code into text that fits inside a longer message, or into its number when
 * the system has no text.
 */
#include "fileio/system_error.h"

namespace fileio {

std::string system_error_text(DWORD code) {
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    // System messages usually end in a full stop and a line break.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    if (length == 0)
        return "system error " + std::to_string(code);
    return std::string(text, length);
}

}  // namespace fileio
