// Letter case of the ASCII letters alone: how account names, option words and the paths we
// match are compared without regard to case. The same under every locale, unlike the C
// library's tolower (under a Turkish locale 'I' does not lower to 'i'). Other bytes, UTF-8
// ones included, compare as they are.
#pragma once

#include <cstddef>
#include <string_view>

// `c` with an ASCII capital letter made small; any other unit (a UTF-16 one too) unchanged.
template <typename Unit>
constexpr Unit ascii_lower(Unit c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c - 'A' + 'a') : c;
}

// Below, at or above 0 as `a` sorts before, with or after `b`, byte by byte (as unsigned
// bytes) with ASCII letters made small.
constexpr int ascii_compare_folded(std::string_view a, std::string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = ascii_lower(static_cast<unsigned char>(a[i]));
        const unsigned char y = ascii_lower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The same text but for the case of ASCII letters.
constexpr bool ascii_equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_compare_folded(a, b) == 0;
}

// `text` begins with `prefix` but for the case of ASCII letters.
constexpr bool ascii_starts_folded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_equal_folded(text.substr(0, prefix.size()), prefix);
}
