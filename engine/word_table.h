// The built-in word table: 6211 words of 3 to 6 letters and a closing empty entry. Its first
// 4096 entries are WordList4k, the words of generated passphrases.
#pragma once

#include <cstddef>

extern const char WordTable[6212][6];

constexpr std::size_t word_table_size = 6211;
constexpr std::size_t word_list_4k_size = 4096;

// The generator's words: the first 4096 entries of WordTable.
inline constexpr const char (*WordList4k)[6] = WordTable;

// The letters of an entry: up to its first NUL, six when it has none.
constexpr std::size_t entry_length(const char (&entry)[6]) {
    std::size_t n = 0;
    while (n < 6 && entry[n] != 0)
        ++n;
    return n;
}
