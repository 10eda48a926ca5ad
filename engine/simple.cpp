// The simplicity rule: a password's length weighed against its classes and different bytes.
#include <array>
#include <bit>
#include <cstdint>

#include "engine/check.h"

namespace {

enum Group : unsigned char { digit, lower, upper, other, non_ascii };

constexpr std::array<unsigned char, 256> make_groups() {
    std::array<unsigned char, 256> groups{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            groups[c] = digit;
        else if (c >= 'a' && c <= 'z')
            groups[c] = lower;
        else if (c >= 'A' && c <= 'Z')
            groups[c] = upper;
        else if (c < 0x80)
            groups[c] = other;
        else
            groups[c] = non_ascii;
    }
    return groups;
}
constexpr std::array<unsigned char, 256> groups = make_groups();

constexpr bool is_letter(unsigned char c) { return groups[c] == lower || groups[c] == upper; }
constexpr bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr int expected(unsigned alphabet, int length) {
    const auto q = static_cast<std::uint32_t>(32768ull * (alphabet - 1) / alphabet);
    std::uint32_t p = q;
    // P only falls, and once it is 0 it stays 0: stopping there changes nothing and keeps a
    // huge length from costing billions of steps.
    for (int k = 1; k < length && p != 0; ++k)
        p = p * q / 32768u;
    return static_cast<int>((alphabet * 32768u - alphabet * p) / 32768u);
}

// The five alphabets of the kinds, and their thresholds for the lengths policies use.
constexpr int alphabets[5] = {10, 36, 27, 62, 95};
constexpr int table_lengths = 256;
struct Thresholds {
    int value[5][table_lengths];
};
constexpr Thresholds make_thresholds() {
    Thresholds t{};
    for (int a = 0; a < 5; ++a)
        for (int m = 0; m < table_lengths; ++m)
            t.value[a][m] = expected(static_cast<unsigned>(alphabets[a]), m) - 1;
    return t;
}
constexpr Thresholds thresholds = make_thresholds();

// T(a, m) of kind k.
int threshold(int kind, int length) {
    if (length >= 0 && length < table_lengths)
        return thresholds.value[kind][length];
    return expected(static_cast<unsigned>(alphabets[kind]), length) - 1;
}

// n + credit as a signed 32-bit sum (wrapping, never undefined).
std::int32_t add32(std::size_t n, int credit) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) +
                                     static_cast<std::uint32_t>(credit));
}

}  // namespace

int expected_different(int alphabet, int length) {
    if (alphabet <= 0)
        return 0;
    return expected(static_cast<unsigned>(alphabet), length);
}

int is_simple(const QualityParams *params, const char *password, int credit,
              int passphrase_credit) {
    if (params == nullptr || password == nullptr)
        return 1;
    const auto *p = reinterpret_cast<const unsigned char *>(password);
    if (p[0] == 0)
        return 1;

    int counts[5] = {};
    int words = 0;
    std::uint64_t seen[4] = {};
    unsigned char previous = ' ';
    std::size_t n = 0;
    for (; p[n] != 0; ++n) {
        const unsigned char c = p[n];
        ++counts[groups[c]];
        seen[c >> 6] |= std::uint64_t{1} << (c & 63);
        if (previous < 0x80 &&
            ((is_letter(c) && !is_letter(previous)) || (c >= 0x80 && is_space(previous))))
            ++words;
        previous = c;
    }
    const int different = std::popcount(seen[0]) + std::popcount(seen[1]) +
                          std::popcount(seen[2]) + std::popcount(seen[3]);

    // A capital first letter and a final digit are what everyone adds; they earn no class.
    if (counts[upper] != 0 && groups[p[0]] == upper)
        --counts[upper];
    if (counts[digit] != 0 && groups[p[n - 1]] == digit)
        --counts[digit];

    int classes = (counts[digit] != 0) + (counts[lower] != 0) + (counts[upper] != 0) +
                  (counts[other] != 0);
    if (counts[non_ascii] != 0 &&
        (classes == 0 || (classes == 1 && (counts[digit] != 0 || words >= 2))))
        ++classes;
    if (classes == 0)
        return 1;

    const int *min = params->min;
    const std::int32_t length = add32(n, credit);
    const std::int32_t passphrase_length = add32(n, passphrase_credit);
    // Each threshold is computed only once its length test has passed: a disabled minimum is
    // never reached, and its threshold would be costly to compute.
    if (classes == 4 && length >= min[4] && different >= threshold(4, min[4]))
        return 0;
    if (classes >= 3 && length >= min[3] && different >= threshold(3, min[3]))
        return 0;
    if (classes >= 2) {
        if (length >= min[1] && different >= threshold(1, min[1]))
            return 0;
        if (params->passphrase_words != 0 && words >= params->passphrase_words &&
            passphrase_length >= min[2] && different >= threshold(2, min[2]))
            return 0;
    }
    if (length < min[0])
        return 1;
    return different >= threshold(0, min[0]) ? 0 : 1;
}
