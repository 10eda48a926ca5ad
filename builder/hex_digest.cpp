#include "builder/hex_digest.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct HexTable {
    signed char value[256];
};
constexpr HexTable make_hex_table() {
    HexTable table{};
    for (int i = 0; i < 256; ++i)
        table.value[i] = -1;
    for (int i = 0; i < 10; ++i)
        table.value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        table.value['a' + i] = static_cast<signed char>(10 + i);
        table.value['A' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}
constexpr HexTable hex = make_hex_table();

}  // namespace

bool decode_hex32(const char *line, unsigned char digest[16]) {
    const auto *text = reinterpret_cast<const unsigned char *>(line);
#if defined(__SSE2__)
    // Sixteen digits at a time: a digit's value is c - '0' or (c | 0x20) - 'a' + 10, and each
    // pair of values joins into one byte. Four times the speed of a table lookup per digit
    // (bench/filter_build_bench: hex_decoding), and breach lists are a billion lines.
    const __m128i zero = _mm_set1_epi8('0' - 1), nine = _mm_set1_epi8('9' + 1);
    const __m128i a = _mm_set1_epi8('a' - 1), f = _mm_set1_epi8('f' + 1);
    const __m128i lower = _mm_set1_epi8(0x20);
    __m128i joined[2];
    int valid = 0xFFFF;
    for (int half = 0; half < 2; ++half) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16 * half));
        __m128i l = _mm_or_si128(c, lower);
        __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, zero), _mm_cmplt_epi8(c, nine));
        __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(l, a), _mm_cmplt_epi8(l, f));
        valid &= _mm_movemask_epi8(_mm_or_si128(digit, letter));
        __m128i value = _mm_or_si128(
            _mm_and_si128(digit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
            _mm_andnot_si128(digit, _mm_sub_epi8(l, _mm_set1_epi8('a' - 10))));
        // In each 16-bit lane the first digit is the low byte: it becomes the high nibble.
        joined[half] = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(value, 4), _mm_set1_epi16(0xF0)),
                                    _mm_srli_epi16(value, 8));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(digest), _mm_packus_epi16(joined[0], joined[1]));
    return valid == 0xFFFF;
#else
    int invalid = 0;
    for (int i = 0; i < 16; ++i) {
        int high = hex.value[text[2 * i]], low = hex.value[text[2 * i + 1]];
        invalid |= high | low;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return invalid >= 0;
#endif
}

bool parse_digest_line(const char *line, std::size_t length, unsigned char digest[16],
                       std::string &why, std::uint64_t *count) {
    if (length > 0 && line[length - 1] == '\r')
        --length;
    // The common case in one pass: 32 digits, then the end of the line or a count.
    if (length == 32 || (length > 33 && line[32] == ':')) {
        bool valid = decode_hex32(line, digest);
        std::uint64_t value = length == 32 ? 1 : 0;
        for (std::size_t i = 33; i < length; ++i) {
            const unsigned digit = unsigned(static_cast<unsigned char>(line[i])) - '0';
            valid &= digit <= 9;
            value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + digit;
        }
        if (valid) {
            if (count != nullptr)
                *count = value;
            return true;
        }
    }
    // Otherwise only the reason is wanted.
    const auto *bytes = reinterpret_cast<const unsigned char *>(line);
    std::size_t digits = 0;
    while (digits < length && hex.value[bytes[digits]] >= 0)
        ++digits;
    if (digits != 32 || (length > 32 && line[32] != ':')) {
        if (digits < length && line[digits] != ':')
            why = "character " + std::to_string(digits + 1) +
                  " is not a hexadecimal digit (32 hexadecimal digits expected, optionally "
                  "followed by \":\" and a count)";
        else
            why = std::to_string(digits) + " hexadecimal digits where 32 are expected";
        return false;
    }
    if (length == 33)
        why = "no count after \":\"";
    else
        why = "the count after \":\" is not a decimal number";
    return false;
}
