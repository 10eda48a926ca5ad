// The simplicity rule: a password's length weighed against its classes and different bytes.
#include <array>
#include <bit>
#include <cstdint>

#include "engine/check.h"

#include "engine/simple_rule.h"

namespace {

using namespace simple_rule;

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

int simple_rule::judge(const QualityParams *params, const Counts &counts, int credit,
                       int passphrase_credit) {
    if (counts.length == 0)
        return 1;
    int digits = counts.group[digit], uppers = counts.group[upper];
    // A capital first letter and a final digit are what everyone adds; they earn no class.
    if (uppers != 0 && groups[counts.first] == upper)
        --uppers;
    if (digits != 0 && groups[counts.last] == digit)
        --digits;
    int classes = (digits != 0) + (counts.group[lower] != 0) + (uppers != 0) +
                  (counts.group[other] != 0);
    if (counts.group[non_ascii] != 0 &&
        (classes == 0 || (classes == 1 && (digits != 0 || counts.words >= 2))))
        ++classes;
    if (classes == 0)
        return 1;

    const int *min = params->min;
    const int different = counts.different;
    const std::int32_t length = add32(counts.length, credit);
    const std::int32_t passphrase_length = add32(counts.length, passphrase_credit);
    // Each threshold is computed only once its length test has passed: a disabled minimum is
    // never reached, and its threshold would be costly to compute.
    if (classes == 4 && length >= min[4] && different >= threshold(4, min[4]))
        return 0;
    if (classes >= 3 && length >= min[3] && different >= threshold(3, min[3]))
        return 0;
    if (classes >= 2) {
        if (length >= min[1] && different >= threshold(1, min[1]))
            return 0;
        if (params->passphrase_words != 0 && counts.words >= params->passphrase_words &&
            passphrase_length >= min[2] && different >= threshold(2, min[2]))
            return 0;
    }
    if (length < min[0])
        return 1;
    return different >= threshold(0, min[0]) ? 0 : 1;
}

int is_simple(const QualityParams *params, const char *password, int credit,
              int passphrase_credit) {
    if (params == nullptr || password == nullptr)
        return 1;
    const auto *p = reinterpret_cast<const unsigned char *>(password);
    if (p[0] == 0)
        return 1;

    Counts counts{};
    std::uint64_t seen[4] = {};
    unsigned char previous = ' ';
    std::size_t n = 0;
    for (; p[n] != 0; ++n) {
        const unsigned char c = p[n];
        ++counts.group[groups[c]];
        seen[c >> 6] |= std::uint64_t{1} << (c & 63);
        counts.words += begins_word(previous, c);
        previous = c;
    }
    counts.length = n;
    counts.different = std::popcount(seen[0]) + std::popcount(seen[1]) +
                       std::popcount(seen[2]) + std::popcount(seen[3]);
    counts.first = p[0];
    counts.last = p[n - 1];
    return simple_rule::judge(params, counts, credit, passphrase_credit);
}
