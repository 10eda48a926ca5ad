// The built-in words, sequences and years, and the word-list and deny-list files.
#pragma once

#include <cstddef>

#include "engine/params.h"

// nullptr, or a constant reason text.
const char *check_dictionary(const QualityParams *params, const char *normalized,
                             const char *reversed, const char *password);

// The built-in character sequences, searched in this order: keyboard rows and columns, digit
// and letter runs, and common interleavings of them.
constexpr std::size_t sequence_table_size = 20;
extern const char *const SequenceTable[sequence_table_size];

// The years searched as sequences when match_length is at most 4.
constexpr unsigned first_year = 1900;
constexpr unsigned last_year = 2039;

// Bytes of a list-file line that count; the rest of a longer line is skipped.
constexpr std::size_t list_line_limit = 8193;
