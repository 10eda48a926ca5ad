// The simplicity rule's parts, shared by is_simple and the search, which judges what is left of
// a password from counts without building it. Internal to the engine.
#pragma once

#include <array>
#include <cstddef>

#include "engine/params.h"

namespace simple_rule {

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
inline constexpr std::array<unsigned char, 256> groups = make_groups();

constexpr bool is_letter(unsigned char c) { return groups[c] == lower || groups[c] == upper; }
constexpr bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether byte c begins a word after byte `previous` (a blank before the first byte).
constexpr bool begins_word(unsigned char previous, unsigned char c) {
    return previous < 0x80 &&
           ((is_letter(c) && !is_letter(previous)) || (c >= 0x80 && is_space(previous)));
}

// What the rule needs to know of a password.
struct Counts {
    std::size_t length;
    int group[5];  // bytes of each Group
    int words;
    int different;
    unsigned char first, last;
};

// 1 when a password with these counts is too simple, 0 when it is acceptable.
int judge(const QualityParams *params, const Counts &counts, int credit, int passphrase_credit);

}  // namespace simple_rule
