// The built-in words, sequences and years, and the word-list and deny-list files.
#pragma once

#include <cstddef>

#include "engine/params.h"

// nullptr, or a constant reason text. Reads the word-list and deny-list files line by line.
const char *check_dictionary(const QualityParams *params, const char *normalized,
                             const char *reversed, const char *password);

// The built-in searches of check_dictionary alone (words, sequences, years), before any list
// file: nullptr, or a constant reason text.
const char *check_builtin_texts(const QualityParams *params, const char *normalized,
                                const char *reversed, const char *password);

// The list files of check_dictionary alone, after its built-in searches: the word list, then
// the deny list, each read line by line. nullptr, or a constant reason text.
const char *check_list_files(const QualityParams *params, const char *normalized,
                             const char *reversed, const char *password);

// The built-in character sequences, searched in this order: keyboard rows and columns, digit
// and letter runs, and common interleavings of them.
constexpr std::size_t sequence_table_size = 20;
extern const char *const SequenceTable[sequence_table_size];

// The years searched as sequences when match_length is at most 4.
constexpr unsigned first_year = 1900;
constexpr unsigned last_year = 2039;
