// Suffix sorting for the word-list index: the order of the suffixes of a text of lines, each
// line ending in a NUL byte, by their bytes up to that NUL. Linear time in the worst case,
// every allocation through engine_alloc, nothing thrown.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest text build_suffix_array takes: positions are signed 32-bit.
constexpr std::size_t suffix_array_text_limit = 0x7FFFFFF0u;

// Fills `order` (length + 1 entries) with the start positions of the suffixes of `text`, the
// empty suffix (position `length`) included, in ascending order of their bytes up to the
// first NUL byte (compared unsigned; a suffix that is a prefix of another comes first).
// Suffixes equal up to their NUL come in any order among themselves; so the suffixes that
// begin with a NUL byte come first, after the empty one. Needs about length / 8 + 260 KiB
// more than `order`, and, for texts whose lines repeat long stretches, up to 2 * length bytes
// more; `scratch_used` (may be nullptr) receives the most it held at once. False when memory
// was lacking or the text is too long; `order` is then undefined.
bool build_suffix_array(const unsigned char *text, std::size_t length, std::int32_t *order,
                        std::size_t *scratch_used);
