// One entry of a filter being built: what the table needs of a digest, its index value (which
// gives its first bucket) and its 64-bit fingerprint. Entries sort by index value, then
// fingerprint, so that a sorted run comes in the order of its first buckets.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct FilterEntry {
    std::uint32_t index_value;
    std::uint64_t fingerprint;
};
#pragma pack(pop)
static_assert(sizeof(FilterEntry) == 12, "12 bytes an entry, the figure the memory use is planned on");

inline bool entry_less(const FilterEntry &a, const FilterEntry &b) {
    const std::uint32_t ax = a.index_value, bx = b.index_value;
    if (ax != bx)
        return ax < bx;
    const std::uint64_t af = a.fingerprint, bf = b.fingerprint;
    return af < bf;
}

inline bool entry_equal(const FilterEntry &a, const FilterEntry &b) {
    const std::uint64_t af = a.fingerprint, bf = b.fingerprint;
    return a.index_value == b.index_value && af == bf;
}

FilterEntry filter_entry_of(const unsigned char digest[16]);
