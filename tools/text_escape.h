// Texts from files shown on a terminal or in a report: control characters never reach the
// terminal raw.
#pragma once

#include <cstddef>
#include <string>

// Control characters as \xNN: C0 ones and DEL, and C1 ones, U+0080 to U+009F, both as UTF-8
// (each of its two bytes) and as raw bytes 0x80 to 0x9F outside valid UTF-8 (a terminal that
// reads 8-bit text takes 0x9B for CSI); every other byte as it is.
std::string escape_controls(const char *text, std::size_t length);
inline std::string escape_controls(const std::string &text) {
    return escape_controls(text.data(), text.size());
}

// A JSON string's contents: quotes, backslashes and control characters (C1 ones too) escaped;
// valid UTF-8 kept, any other byte taken as Latin-1.
std::string json_escape(const char *text, std::size_t length);

// Whether the bytes are UTF-8 text: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(const char *text, std::size_t length);
