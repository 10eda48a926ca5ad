/*
 * Makes text fit to show on a terminal or to put inside a JSON string, and tests bytes for valid
 * UTF-8. The three public functions walk the bytes alike: ASCII is settled at once, and anything
 * higher goes to one shared decoder. A nonzero length from it moves the walk past the whole
 * sequence; on 0 the two escapers deal with a single byte and go on, while the validity test gives
 * up.
 */
#include "tools/text_escape.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `text`, or 0.
std::size_t utf8_sequence(const unsigned char *text, std::size_t left) {
    const unsigned char c = text[0];
    std::size_t length;
    unsigned minimum;
    unsigned value;
    // C0 and C1 could only start overlong forms of ASCII, and F5 upwards only values past
    // U+10FFFF, so neither is taken as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, minimum = 0x80, value = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, minimum = 0x800, value = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, minimum = 0x10000, value = c & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads length - 1 bytes past the lead.
    if (length > left)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (text[i] & 0x3Fu);
    }
    // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes are for, so it is refused as
    // overlong; ED A0 80 gives 0xD800, a surrogate.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string escape_controls(const char *text, std::size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::string shown;
    shown.reserve(length);
    auto escape = [&shown](unsigned char c) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += escaped;
    };
    for (std::size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
        } else if (c < 0x80) {
            shown += char(c);
            ++i;
        } else if (std::size_t n = utf8_sequence(bytes + i, length - i)) {
            // U+0080 to U+009F, the C1 controls (CSI among them), are C2 80 to C2 9F.
            if (c == 0xC2 && bytes[i + 1] <= 0x9F) {
                escape(c);
                escape(bytes[i + 1]);
            } else {
                shown.append(text + i, n);
            }
            i += n;
        } else {
            // A byte of an 8-bit code page: 0x80 to 0x9F are C1 controls to a terminal that
            // reads 8-bit text; the rest are letters and signs.
            if (c <= 0x9F)
                escape(c);
            else
                shown += char(c);
            // Just one byte is passed, so the next is tried as a new start: in E2 82 41 the 41
            // still comes out as "A".
            ++i;
        }
    }
    return shown;
}

std::string json_escape(const char *text, std::size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::string out;
    out.reserve(length + 2);
    for (std::size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        char escaped[7];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else if (std::size_t n = utf8_sequence(bytes + i, length - i)) {
            if (c == 0xC2 && bytes[i + 1] <= 0x9F) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", bytes[i + 1]);  // a C1 control
                out += escaped;
            } else {
                out.append(text + i, n);
            }
            i += n;
        } else {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        }
    }
    return out;
}

bool is_valid_utf8(const char *text, std::size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
        } else if (std::size_t n = utf8_sequence(bytes + i, length - i)) {
            i += n;
        } else {
            return false;
        }
    }
    return true;
}
