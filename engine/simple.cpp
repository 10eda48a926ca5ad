// The simplicity rule: a password's length weighed against its classes and different bytes.
#include <array>
#include <cstdint>

#include "engine/simple.h"

#include "engine/simple_rule.h"
#include "engine/wipe.h"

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

namespace {

// Per byte value: its group's counter (12 bits each, five groups packed in one word, so a
// count is one addition), and the bits the word rule reads.
constexpr int field_bits = 12;
constexpr std::size_t block = (std::size_t{1} << field_bits) - 1;  // bytes a field can count

enum Flag : unsigned char { letter = 1, space = 2, high = 4, ascii = 8 };

struct ByteInfo {
    std::uint64_t increment[256];
    unsigned char flags[256];
};
constexpr ByteInfo make_info() {
    ByteInfo info{};
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        info.increment[c] = std::uint64_t{1} << (field_bits * groups[c]);
        info.flags[c] = static_cast<unsigned char>((is_letter(byte) ? letter : 0) |
                                                   (is_space(byte) ? space : 0) |
                                                   (c >= 0x80 ? high : ascii));
    }
    return info;
}
constexpr ByteInfo byte_info = make_info();

void add_fields(std::uint64_t packed, int *group) {
    for (int g = 0; g < 5; ++g)
        group[g] += static_cast<int>((packed >> (field_bits * g)) & block);
}

}  // namespace

int is_simple(const QualityParams *params, const char *password, int credit,
              int passphrase_credit) {
    if (params == nullptr || password == nullptr)
        return 1;
    const auto *p = reinterpret_cast<const unsigned char *>(password);
    if (p[0] == 0)
        return 1;

    Counts counts{};
    unsigned char seen[256] = {};
    std::uint64_t packed = 0;
    int words = 0, different = 0;
    unsigned previous_flags = byte_info.flags[' '];
    std::size_t n = 0, in_block = 0;
    for (; p[n] != 0; ++n) {
        const unsigned char c = p[n];
        packed += byte_info.increment[c];
        if (++in_block == block) {
            add_fields(packed, counts.group);
            packed = 0;
            in_block = 0;
        }
        different += seen[c] ^ 1;
        seen[c] = 1;
        // begins_word, without branches.
        const unsigned flags = byte_info.flags[c];
        words += static_cast<int>(
            (previous_flags >> 3) &
            ((flags & ~previous_flags & letter) | ((flags >> 2) & (previous_flags >> 1) & 1)));
        previous_flags = flags;
    }
    add_fields(packed, counts.group);
    secure_wipe(seen, sizeof seen);
    counts.length = n;
    counts.words = words;
    counts.different = different;
    counts.first = p[0];
    counts.last = p[n - 1];
    return simple_rule::judge(params, counts, credit, passphrase_credit);
}
