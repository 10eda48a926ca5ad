// Suffix sorting for the word-list index: the order of the suffixes of a text of lines, each
// line ending in a NUL byte, by their bytes up to that NUL. Linear time in the worst case,
// every allocation through engine_alloc, nothing thrown.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest text build_suffix_array takes: positions are signed 32-bit.
constexpr std::size_t suffix_array_text_limit = 0x7FFFFFF0u;

enum class SuffixSorting { sorted, lacking_memory, over_limit };

// Fills `order` (length + 1 entries) with the start positions of the suffixes of `text`, the
// empty suffix (position `length`) included, in ascending order of their bytes up to the
// first NUL byte (compared unsigned; a suffix that is a prefix of another comes first).
// Suffixes equal up to their NUL come in any order among themselves; so the suffixes that
// begin with a NUL byte come first, after the empty one.
//
// Besides `order` it needs about length / 8 + 260 KiB (a text of up to a few thousand bytes
// not the 260 KiB), and, for texts whose lines repeat long stretches, up to 2.25 * length +
// 4 KiB. It never holds more than `scratch_limit` bytes at
// once (over_limit when it would); `scratch_used` (may be nullptr) receives the most it held.
// Texts longer than suffix_array_text_limit are over_limit too. Unless sorted, `order` is
// undefined.
SuffixSorting build_suffix_array(const unsigned char *text, std::size_t length,
                                 std::int32_t *order, std::size_t scratch_limit,
                                 std::size_t *scratch_used);
