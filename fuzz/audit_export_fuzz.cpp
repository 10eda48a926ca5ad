// The audit's reading of an account export: the lines as the line reader cuts them (long ones
// skipped), the line rule, the byte-order mark, and each line taken apart into an account. The
// promises: an account's name is a non-empty run of the line without ':' and never a hash of
// an LM:NT line; its NT hash is the one the line holds; a bad line's reason quotes nothing of
// the line; what the report shows of a name has no control character (C0, DEL or C1) and its
// JSON form no raw control or unescaped quote.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "builder/hex_digest.h"
#include "builder/line_reader.h"
#include "engine/line_rule.h"
#include "fuzz/fuzz_support.h"
#include "tools/account_export.h"
#include "tools/text_escape.h"

namespace {

// The length of a valid UTF-8 sequence at `i` (written out here, apart from the tool's), or 0.
std::size_t sequence_at(const std::string &text, std::size_t i, unsigned &value) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > text.size())
        return 0;
    value = c & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (d & 0x3Fu);
    }
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return n;
}

// No control character reaches a terminal: no C0 byte or DEL, no U+0080 to U+009F, and no
// raw byte 0x80 to 0x9F outside valid UTF-8.
void check_no_controls(const std::string &shown, const char *form) {
    for (std::size_t i = 0; i < shown.size();) {
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        unsigned value = 0;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                fuzz::fail("a control character 0x%02x in the %s form at %zu", c, form, i);
            ++i;
        } else if (std::size_t n = sequence_at(shown, i, value)) {
            if (value <= 0x9F)
                fuzz::fail("C1 control U+%04X in the %s form at %zu", value, form, i);
            i += n;
        } else {
            if (c <= 0x9F)
                fuzz::fail("a raw C1 byte 0x%02x in the %s form at %zu", c, form, i);
            ++i;
        }
    }
}

void check_shown(const char *name, std::size_t length) {
    check_no_controls(escape_controls(name, length), "text");
    const std::string json = json_escape(name, length);
    check_no_controls(json, "JSON");
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '"')
            continue;
        std::size_t slashes = 0;
        while (slashes < i && json[i - 1 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            fuzz::fail("an unescaped quote in JSON at %zu", i);
    }
}

void check_line(const char *line, std::size_t length) {
    ExportAccount account;
    std::string why;
    const ExportLine kind = parse_export_line(line, length, account, why);
    const std::string text(line, length);
    if (kind == ExportLine::bad) {
        // The reason names fields and positions, never the line's text: it is one of these.
        static const char *const reasons[] = {
            "no account name before the first \":\"",
            "the NT hash (field 2) is not 32 hexadecimal digits",
            "the RID (field 2) is not a decimal number",
            "the RID (field 2) is empty",
            "the LM hash (field 3) is not 32 hexadecimal digits",
            "the NT hash (field 4) is not 32 hexadecimal digits",
            "one field where user:rid:LM:NT::: or user:NT is expected",
            "3 fields where user:rid:LM:NT::: or user:NT is expected",
            ("field 1 is 32 hexadecimal digits, a hash rather than an account name (an LM:NT "
             "line names no account)"),
        };
        bool known = false;
        for (const char *reason : reasons)
            known = known || why == reason;
        if (!known)
            fuzz::fail("an unknown reason \"%s\"", why.c_str());
        return;
    }
    if (kind == ExportLine::blank) {
        if (text.find_first_not_of('\r') != std::string::npos)
            fuzz::fail("a line with text taken for a blank one");
        return;
    }
    if (account.name != line || account.name_length == 0 || account.name_length > length ||
        std::memchr(account.name, ':', account.name_length) != nullptr)
        fuzz::fail("the name is not the line's first field");
    const std::size_t fields = std::size_t(std::count(text.begin(), text.end(), ':')) + 1;
    unsigned char hash[16];
    if (fields == 2 && account.name_length == 32 && decode_hex32(account.name, hash))
        fuzz::fail("an LM:NT line's hash taken for a name");
    if (account.has_nt) {
        // The NT hash is field 2 of "user:NT", field 4 of "user:rid:LM:NT...".
        std::size_t at = 0;
        for (std::size_t field = 1; field < (fields == 2 ? 2u : 4u); ++field)
            at = text.find(':', at) + 1;
        if (at + 32 > text.size() || !decode_hex32(text.data() + at, hash) ||
            std::memcmp(hash, account.nt, 16) != 0)
            fuzz::fail("the NT hash is not the line's");
    }
    check_shown(account.name, account.name_length);
}

}  // namespace

// Input: an export, read as the audit reads it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::FILE *input = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    if (size == 0 || input == nullptr) {
        if (input != nullptr)
            std::fclose(input);
        return 0;
    }
    // Lines of at most 64 KiB, as the audit takes them; 4 KiB here, so that long lines come
    // within the inputs' size.
    LineReader reader(input, 4096, true);
    char *line;
    std::size_t length;
    std::uint64_t expected = 0;
    while (reader.next(line, length)) {
        if (reader.line_number() != ++expected)
            fuzz::fail("line %llu numbered %llu", static_cast<unsigned long long>(expected),
                       static_cast<unsigned long long>(reader.line_number()));
        if (reader.long_line())
            continue;
        if (std::memchr(line, '\n', length) != nullptr || line[length] != '\0')
            fuzz::fail("a line holds its line feed or is not terminated");
        if (reader.line_number() == 1 && skip_byte_order_mark(line, length) == TextStart::utf16_bom)
            break;
        const LineFault fault = line_fault(line, length);
        const bool nul = std::memchr(line, '\0', length) != nullptr;
        if (nul != (fault == LineFault::nul_byte))
            fuzz::fail("a NUL byte %s", nul ? "not refused" : "found where there is none");
        if (fault != LineFault::none)
            continue;
        // Only CRs may follow the first CR: the line's text is all before it.
        const char *cr = static_cast<const char *>(std::memchr(line, '\r', length));
        if (cr != nullptr && std::strspn(cr, "\r") != length - std::size_t(cr - line))
            fuzz::fail("text after a CR let through");
        check_line(line, line_text_length(line, length));
    }
    std::fclose(input);
    return 0;
}
