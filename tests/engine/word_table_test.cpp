// The built-in word table: its layout, counts, case rules, uniqueness and order.
#include "engine/word_table.h"
#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The scan stops at the first zero byte or after six characters. An entry such as "bakery" fills
// all six bytes and has no terminator, so reading it as a C string would run on into the next
// entry.
std::string word_at(std::size_t index) {
    const char *entry = WordTable[index];
    std::size_t length = 0;
    while (length < 6 && entry[length] != 0)
        ++length;
    return std::string(entry, length);
}

std::string folded(std::string word) {
    for (char &c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// The index into by_length is the word length itself. Seven slots cover 0 to 6, the longest that
// word_at can return.
struct PartCounts {
    std::array<int, 7> by_length{};
    int capitalised = 0;
};

// The range is half-open: `to` is not counted, so count(0, 4096) and count(4096, word_table_size)
// split the table without overlap.
PartCounts count(std::size_t from, std::size_t to) {
    PartCounts counts;
    for (std::size_t i = from; i < to; ++i) {
        std::string w = word_at(i);
        ++counts.by_length[w.size()];
        counts.capitalised += std::isupper(static_cast<unsigned char>(w[0])) ? 1 : 0;
    }
    return counts;
}

TEST(WordTable, EveryEntryIsOneWordOfThreeToSixLettersPaddedWithZeros) {
    for (std::size_t i = 0; i < word_table_size; ++i) {
        const char *entry = WordTable[i];
        std::string w = word_at(i);
        SCOPED_TRACE(testing::Message() << "entry " << i << " \"" << w << "\"");
        // This must stop the test on failure, since the checks below look at the first letter of a
        // word that has one.
        ASSERT_GE(w.size(), 3u);
        for (std::size_t k = w.size(); k < 6; ++k)
            EXPECT_EQ(entry[k], 0) << "padding must be zero bytes to the end";
        // The bound of 0x80 keeps the check to ASCII, because isalpha depends on the locale and
        // may accept higher bytes.
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(w[0])) && static_cast<unsigned char>(w[0]) < 0x80);
        for (std::size_t k = 1; k < w.size(); ++k)
            EXPECT_TRUE(w[k] >= 'a' && w[k] <= 'z') << "only the first letter may be a capital";
    }
    // The index is one past the last word, so the array holds one more entry than word_table_size
    // counts.
    for (char c : WordTable[word_table_size])
        EXPECT_EQ(c, 0) << "the closing entry is six zero bytes";
}

TEST(WordTable, GeneratorListCountsAndNamedEntries) {
    // This compares addresses, not contents: the generator's list is the front of the same table
    // and not a copy.
    EXPECT_EQ(WordList4k, WordTable);
    EXPECT_EQ(word_list_4k_size, 4096u);
    PartCounts counts = count(0, 4096);
    // The four lengths add up to 234 + 1079 + 1332 + 1451 = 4096, which leaves no room for a word
    // of any other length.
    EXPECT_EQ(counts.by_length[3], 234);
    EXPECT_EQ(counts.by_length[4], 1079);
    EXPECT_EQ(counts.by_length[5], 1332);
    EXPECT_EQ(counts.by_length[6], 1451);
    EXPECT_EQ(counts.capitalised, 178);

    const std::vector<std::string> first = {"Adam", "Alaska", "Alice", "Amazon", "Andrew", "Angola"};
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(word_at(i), first[i]);
    const std::vector<std::string> last = {"porch", "rating", "sales", "saving"};
    for (std::size_t i = 0; i < last.size(); ++i)
        EXPECT_EQ(word_at(4092 + i), last[i]);
}

TEST(WordTable, CheckOnlyCounts) {
    PartCounts counts = count(4096, word_table_size);
    EXPECT_EQ(word_table_size - 4096, 2115u);
    // Here too the lengths account for the whole range: 82 + 258 + 661 + 1114 = 2115.
    EXPECT_EQ(counts.by_length[3], 82);
    EXPECT_EQ(counts.by_length[4], 258);
    EXPECT_EQ(counts.by_length[5], 661);
    EXPECT_EQ(counts.by_length[6], 1114);
    EXPECT_EQ(counts.capitalised, 51);
}

TEST(WordTable, NoWordTwiceWhenCaseIsIgnored) {
    std::set<std::string> generator;
    for (std::size_t i = 0; i < 4096; ++i)
        EXPECT_TRUE(generator.insert(folded(word_at(i))).second) << word_at(i);
    std::set<std::string> check_only;
    // The generator set must be complete before this loop, which tests each later word against it
    // as well as against its own part.
    for (std::size_t i = 4096; i < word_table_size; ++i) {
        EXPECT_EQ(generator.count(folded(word_at(i))), 0u) << word_at(i) << " is a generator word";
        EXPECT_TRUE(check_only.insert(folded(word_at(i))).second) << word_at(i);
    }
}

TEST(WordTable, SortedRuns) {
    // The first 3967 entries ascend, capitals first, from "Adam" to "zone".
    for (std::size_t i = 1; i < 3967; ++i)
        EXPECT_LT(word_at(i - 1), word_at(i)) << "entry " << i;
    EXPECT_EQ(word_at(3966), "zone");
    // The rest ascend in a few further runs: each run ends where the next word sorts lower.
    int runs = 1;
    // Counting starts with the run that begins at entry 3967, so `runs` leaves out the long first
    // run. The drop from "zone" into entry 3967 is checked separately below.
    for (std::size_t i = 3968; i < word_table_size; ++i) {
        ASSERT_NE(word_at(i - 1), word_at(i));
        runs += word_at(i) < word_at(i - 1) ? 1 : 0;
    }
    EXPECT_LT(word_at(3967), word_at(3966)) << "entry 3967 starts a new run";
    EXPECT_GE(runs, 2);
    EXPECT_LE(runs, 8);
    // The prefix example: three consecutive entries, each beginning the next.
    bool found = false;
    for (std::size_t i = 0; i + 2 < word_table_size; ++i)
        found = found || (word_at(i) == "bake" && word_at(i + 1) == "baker" &&
                          word_at(i + 2) == "bakery");
    EXPECT_TRUE(found);
}

#ifndef _WIN32
// The committed table is what its script writes from Debian's word lists.
TEST(WordTable, ScriptRebuildsTheTableByteForByte) {
    const std::string source = TOLVANIC_SOURCE_DIR;
    if (std::system("test -d /usr/share/dict/scowl && command -v python3 >/dev/null") != 0)
        GTEST_SKIP() << "Debian's scowl word lists or python3 are missing (scripts/setup installs them)";
    const ScratchFolder scratch("word-table");
    const std::string path = scratch.path("word_table.cpp");
    std::string command = "python3 '" + source + "/scripts/make-word-table' '" + path + "'";
    int status = std::system(command.c_str());
    // The script writes to the scratch folder, so the committed table is only read.
    std::string rebuilt = read_file(path);
    ASSERT_EQ(status, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole files.
    EXPECT_TRUE(rebuilt == read_file(source + "/engine/word_table.cpp"))
        << "engine/word_table.cpp differs from what scripts/make-word-table writes";
}
#endif

}  // namespace
