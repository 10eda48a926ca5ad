// Registry values as byte strings in tests, embedded NULs and all. The security authority's
// list holds UTF-16 text; its bytes are built from u"" literals or widened from ASCII ones.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

using namespace std::string_literals;

// The little-endian bytes of UTF-16 text, as the registry keeps it.
inline std::string utf16(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The bytes of ASCII text in UTF-16.
inline std::string wide(std::string_view text) {
    std::u16string units;
    for (char c : text)
        units += static_cast<char16_t>(static_cast<unsigned char>(c));
    return utf16(units);
}

// UTF-16 text for readable failure messages: NUL as "\0", other units outside printable
// ASCII as "\uXXXX".
inline std::string shown(std::u16string_view text) {
    std::string shown_text;
    for (char16_t unit : text) {
        if (unit == u'\0') {
            shown_text += "\\0";
        } else if (unit >= 0x20 && unit < 0x7F) {
            shown_text += static_cast<char>(unit);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(unit));
            shown_text += code;
        }
    }
    return shown_text;
}

// A value's bytes, read as UTF-16 text; an odd last byte is shown as "\xHH" after it.
inline std::string shown(const std::string &bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    std::string text = shown(units);
    if (bytes.size() % 2 != 0) {
        char tail[8];
        std::snprintf(tail, sizeof tail, "\\x%02X", static_cast<unsigned char>(bytes.back()));
        text += tail;
    }
    return text;
}
