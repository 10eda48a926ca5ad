/*
 * Finds what is wrong with a line, which byte-order mark a text begins with, and the wording for
 * each fault, holding no state between calls.
 */
#include "engine/line_rule.h"

#include <cstring>

LineFault line_fault(const char *line, std::size_t length) {
    // Looked for first, so a line with both faults is reported as nul_byte, as LineFaultScan also
    // does.
    if (std::memchr(line, '\0', length) != nullptr)
        return LineFault::nul_byte;
    const char *cr = static_cast<const char *>(std::memchr(line, '\r', length));
    if (cr == nullptr)
        return LineFault::none;
    // Only CRs, then the line's own LF, may follow the first CR.
    const char *const end = line + length;
    while (cr < end && *cr == '\r')
        ++cr;
    // "ab\r\r\n" passes; "ab\rcd\n" stops at 'c' and is refused.
    if (cr == end || (*cr == '\n' && cr + 1 == end))
        return LineFault::none;
    return LineFault::stray_carriage_return;
}

TextStart text_start(const char *bytes, std::size_t length) {
    // The length is tested first, so a text shorter than the mark is not read past its end.
    if (length >= utf8_bom_size && std::memcmp(bytes, utf8_bom, utf8_bom_size) == 0)
        return TextStart::utf8_bom;
    if (length >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                        (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return TextStart::utf16_bom;
    return TextStart::plain;
}

const char *line_fault_text(LineFault fault) {
    switch (fault) {
    case LineFault::nul_byte:
        return "Line holds a NUL byte";
    case LineFault::stray_carriage_return:
        return "Line holds a carriage return that does not end it";
    case LineFault::utf16:
        return "The text is UTF-16 (it begins with a UTF-16 byte-order mark); save it as UTF-8 "
               "or in the ANSI code page";
    case LineFault::none:
        break;
    }
    return "";
}
