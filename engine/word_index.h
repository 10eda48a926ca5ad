// The index of the dictionary check's built-in texts (the words, sequences and years), made
// when the engine is built by scripts/make-word-index, so that no process sorts or normalises
// them before its first check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dictionary.h"
#include "engine/word_table.h"

constexpr std::size_t builtin_year_count = last_year - first_year + 1;

// Ids of the built-in texts: words, then sequences, then years.
constexpr std::size_t first_sequence_id = word_table_size;
constexpr std::size_t first_year_id = first_sequence_id + sequence_table_size;
constexpr std::size_t builtin_text_count = first_year_id + builtin_year_count;
static_assert(builtin_text_count < (1u << 16));

// Windows of up to this many bytes are indexed; longer match lengths search every text.
constexpr int builtin_window_limit = 6;

// The words of WordTable normalised (normalize_text), NUL-padded.
extern const char BuiltinWords[word_table_size][7];
// Whether each word is searched at all: a word that the next entry begins with is not.
extern const bool BuiltinWordSearched[word_table_size];
// The years as texts: "1900" to "2039".
extern const char BuiltinYears[builtin_year_count][5];

// One entry for every place of every searched text (normalised): the six bytes from there,
// zero-padded past the text's end, big-endian in bits 16 to 63, and the text's id in bits 0 to
// 15; sorted. The texts holding a window of m bytes (no NUL among them) are the entries whose
// top m bytes are that window: one run of the array.
extern const std::uint64_t BuiltinWindows[];
extern const std::size_t builtin_window_count;
