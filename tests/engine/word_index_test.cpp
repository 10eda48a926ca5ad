// The built-in texts' index made at build time: the same arrays as the engine's own word
// table, sequences, years and normalisation give when built here the plain way.
#include "engine/word_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dictionary.h"
#include "engine/normalize.h"
#include "engine/word_table.h"

namespace {

std::string entry_text(std::size_t i) {
    return std::string(WordTable[i], strnlen(WordTable[i], 6));
}

std::string normalized(const std::string &text) {
    std::string out(text.size(), '\0');
    normalize_text(out.data(), text.c_str());
    return out;
}

TEST(WordIndex, WordsAndYearsAreTheTablesNormalised) {
    for (std::size_t i = 0; i < word_table_size; ++i) {
        SCOPED_TRACE(entry_text(i));
        const std::string word = entry_text(i);
        EXPECT_EQ(std::string(BuiltinWords[i], strnlen(BuiltinWords[i], 7)), normalized(word));
        for (std::size_t k = word.size(); k < 7; ++k)
            EXPECT_EQ(BuiltinWords[i][k], 0);
        // A word that the next entry (or the closing empty one) begins with is not searched.
        const bool prefix = std::memcmp(WordTable[i], WordTable[i + 1], word.size()) == 0;
        EXPECT_EQ(BuiltinWordSearched[i], !prefix);
    }
    ASSERT_EQ(builtin_year_count, 140u);
    for (std::size_t y = 0; y < builtin_year_count; ++y)
        EXPECT_EQ(std::string(BuiltinYears[y]), std::to_string(first_year + y));
}

TEST(WordIndex, WindowsAreEveryPlaceOfEverySearchedTextSorted) {
    std::vector<std::pair<std::size_t, std::string>> texts;
    for (std::size_t i = 0; i < word_table_size; ++i)
        if (BuiltinWordSearched[i])
            texts.emplace_back(i, normalized(entry_text(i)));
    for (std::size_t s = 0; s < sequence_table_size; ++s)
        texts.emplace_back(first_sequence_id + s, normalized(SequenceTable[s]));
    for (std::size_t y = 0; y < builtin_year_count; ++y)
        texts.emplace_back(first_year_id + y, std::to_string(first_year + y));
    std::vector<std::uint64_t> expected;
    for (const auto &[id, text] : texts) {
        for (std::size_t k = 0; k < text.size(); ++k) {
            std::uint64_t key = 0;
            for (std::size_t d = 0; d < static_cast<std::size_t>(builtin_window_limit); ++d)
                key = key << 8 | (k + d < text.size() ? static_cast<unsigned char>(text[k + d]) : 0);
            expected.push_back(key << 16 | id);
        }
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(builtin_window_count, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), BuiltinWindows));
}

}  // namespace
