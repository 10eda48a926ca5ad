#include "builder/entry_sort.h"

#include <algorithm>
#include <utility>

#include "engine/filter_format.h"

FilterEntry filter_entry_of(const unsigned char digest[16]) {
    return {filter_index_value(digest), filter_fingerprint(digest)};
}

namespace {

// In-place radix sort on the index value, a byte at a time from the top, finishing small
// ranges by comparison: no second buffer of the run's size is needed, and three times the
// speed of std::sort on the same runs (bench/filter_build_bench: sorting).
void radix_sort(FilterEntry *entries, std::size_t count, int shift) {
    if (shift < 0 && count >= 32) {
        std::sort(entries, entries + count, entry_less);  // many equal index values
        return;
    }
    if (count < 32) {
        for (std::size_t i = 1; i < count; ++i) {
            FilterEntry moving = entries[i];
            std::size_t j = i;
            for (; j > 0 && entry_less(moving, entries[j - 1]); --j)
                entries[j] = entries[j - 1];
            entries[j] = moving;
        }
        return;
    }
    constexpr int digit_bits = 8;
    constexpr std::size_t radix = std::size_t(1) << digit_bits;
    auto digit = [shift](const FilterEntry &e) {
        return std::size_t(e.index_value >> shift) & (radix - 1);
    };
    std::size_t counts[radix] = {}, next[radix], end[radix];
    for (std::size_t i = 0; i < count; ++i)
        ++counts[digit(entries[i])];
    std::size_t position = 0;
    for (std::size_t b = 0; b < radix; ++b) {
        next[b] = position;
        position += counts[b];
        end[b] = position;
    }
    for (std::size_t b = 0; b < radix; ++b) {
        while (next[b] < end[b]) {
            FilterEntry moving = entries[next[b]];
            std::size_t d = digit(moving);
            while (d != b) {
                std::swap(moving, entries[next[d]++]);
                d = digit(moving);
            }
            entries[next[b]++] = moving;
        }
    }
    position = 0;
    for (std::size_t b = 0; b < radix; ++b) {
        radix_sort(entries + position, counts[b], shift - digit_bits);
        position += counts[b];
    }
}

}  // namespace

std::size_t sort_unique(FilterEntry *entries, std::size_t count) {
    if (count == 0)
        return 0;
    radix_sort(entries, count, 24);
    std::size_t kept = 1;
    for (std::size_t i = 1; i < count; ++i)
        if (!entry_equal(entries[i], entries[kept - 1]))
            entries[kept++] = entries[i];
    return kept;
}
