// The line rule of every reader of text lines (the policy loader, the word and deny lists, the
// tool's inputs): a line ends with LF, CR LF, CRs before the LF, or a CR at the end of the
// input. A NUL byte in a line, or text after a CR that does not end it, would be dropped or
// misread unseen (a file with CR-only line ends reads as one line whose first entry alone
// counts), so such a line is refused, with its number, rather than read as less than it says.
// Text that Windows tools write begins with a byte-order mark now and then: a UTF-8 one is not
// part of the first line's text; UTF-16 text is no 8-bit text at all.
#pragma once

#include <cstddef>

enum class LineFault {
    none,
    nul_byte,               // a NUL byte anywhere in the line
    stray_carriage_return,  // text after a CR of the line
    utf16,                  // the first line begins with a UTF-16 byte-order mark
};

// The fault of one line: its bytes up to its LF (which may be included) or the end of input.
LineFault line_fault(const char *line, std::size_t length);

// The byte-by-byte form of the same rule, for readers that keep only part of a long line.
class LineFaultScan {
public:
    void add(unsigned char byte) {
        if (byte == '\0') {
            fault_ = LineFault::nul_byte;
        } else if (byte == '\r') {
            after_cr_ = true;
        } else if (after_cr_ && byte != '\n' && fault_ == LineFault::none) {
            fault_ = LineFault::stray_carriage_return;
        }
    }
    LineFault fault() const { return fault_; }

private:
    LineFault fault_ = LineFault::none;
    bool after_cr_ = false;
};

// What the first bytes of a text say of its encoding.
enum class TextStart { plain, utf8_bom, utf16_bom };
TextStart text_start(const char *bytes, std::size_t length);
inline constexpr char utf8_bom[] = "\xEF\xBB\xBF";
inline constexpr std::size_t utf8_bom_size = 3;

// The first line of a text without its UTF-8 byte-order mark: `line` and `length` move past
// one. What the text begins with is the answer.
template <typename Char>
TextStart skip_byte_order_mark(Char *&line, std::size_t &length) {
    const TextStart start = text_start(line, length);
    if (start == TextStart::utf8_bom) {
        line += utf8_bom_size;
        length -= utf8_bom_size;
    }
    return start;
}

// The fault of a line of a text (`first_line`: its first) as line_fault gives it; the first
// line loses its UTF-8 byte-order mark as above, and one with a UTF-16 mark is LineFault::utf16.
template <typename Char>
LineFault text_line_fault(Char *&line, std::size_t &length, bool first_line) {
    if (first_line && skip_byte_order_mark(line, length) == TextStart::utf16_bom)
        return LineFault::utf16;
    return line_fault(line, length);
}

// The length of a line's text: without the CRs that end it (its LF already left out).
inline std::size_t line_text_length(const char *line, std::size_t length) {
    while (length > 0 && line[length - 1] == '\r')
        --length;
    return length;
}

// The detail a reason gives for a fault: "Line holds a NUL byte", "Line holds a carriage
// return that does not end it", or that the text is UTF-16.
const char *line_fault_text(LineFault fault);
