// The passphrase generator, driven through its random source with chosen bytes.
#include "engine/passphrase.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/alloc.h"
#include "engine/word_table.h"

namespace {

constexpr char separators[] = "-_!$&*+=23456789";

std::array<unsigned char, 24> chosen{};
int draws = 0;
std::size_t drawn_length = 0;

bool chosen_source(unsigned char *buffer, std::size_t length) {
    ++draws;
    drawn_length = length;
    std::memcpy(buffer, chosen.data(), length < chosen.size() ? length : chosen.size());
    return true;
}

bool failing_source(unsigned char *buffer, std::size_t length) {
    ++draws;
    std::memset(buffer, 0xAB, length);  // a source may leave bytes behind when it fails
    return false;
}

std::string word(std::size_t index) {
    const char *entry = WordList4k[index];
    return std::string(entry, strnlen(entry, 6));
}

// The first lower-case word of WordList4k with the given length.
std::size_t lower_word_of_length(std::size_t length) {
    for (std::size_t i = 0; i < word_list_4k_size; ++i)
        if (word(i).size() == length && std::islower(static_cast<unsigned char>(word(i)[0])))
            return i;
    ADD_FAILURE() << "no word of " << length << " letters";
    return 0;
}

// One group of random bytes: the word index, the flip bit, the separator index, and the bits
// that no step reads set to `noise`.
void set_group(std::size_t group, std::size_t index, bool flip, unsigned separator,
               unsigned char noise = 0) {
    chosen[3 * group] = static_cast<unsigned char>(index & 0xFF);
    chosen[3 * group + 1] = static_cast<unsigned char>(((index >> 8) & 0x0F) | (flip ? 0x20 : 0) |
                                                       (noise & 0xD0));
    chosen[3 * group + 2] = static_cast<unsigned char>((separator & 0x0F) | (noise & 0xF0));
}

struct Generated {
    std::string text;
    bool made = false;
};

Generated generate(int bits, int max = 127, RandomSource source = chosen_source) {
    QualityParams params{};
    params.random_bits = bits;
    params.max = max;
    Generated g;
    char *p = generate_passphrase(&params, source);
    if (p != nullptr) {
        g.text = p;
        g.made = true;
        std::free(p);
    }
    return g;
}

struct Parsed {
    std::vector<std::string> words;
    std::vector<char> separators;
    bool trailing = false;
};

Parsed parse(const std::string &text) {
    Parsed p;
    std::string current;
    for (char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            current += c;
        } else {
            p.words.push_back(current);
            current.clear();
            p.separators.push_back(c);
        }
    }
    if (current.empty())
        p.trailing = true;
    else
        p.words.push_back(current);
    return p;
}

struct Row {
    int bits;
    int words;
    bool fixed;
    bool trailing;
    bool flips;
    int longest;
};

// The shape of a passphrase for telling numbers of bits, observed from what comes out when every
// group asks for a six-letter word, a flip and the separator "&".
TEST(Passphrase, TellingRows) {
    const Row rows[] = {
        {24, 2, true, false, false, 13},  {26, 2, true, false, true, 13},
        {27, 2, false, false, false, 13}, {31, 2, false, true, false, 14},
        {35, 3, true, false, false, 20},  {52, 4, true, false, true, 27},
        {69, 5, false, false, false, 34}, {81, 5, false, false, true, 34},
        {85, 5, false, true, true, 35},   {120, 8, false, false, false, 55},
        {136, 8, false, true, true, 56},
    };
    const std::size_t six = lower_word_of_length(6);
    for (std::size_t g = 0; g < 8; ++g)
        set_group(g, six, true, 4);
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.bits << " bits");
        Generated g = generate(row.bits);
        ASSERT_TRUE(g.made);
        Parsed p = parse(g.text);
        EXPECT_EQ(static_cast<int>(p.words.size()), row.words);
        EXPECT_EQ(p.trailing, row.trailing);
        for (char c : p.separators)
            EXPECT_EQ(c, row.fixed ? '-' : '&');
        for (const std::string &w : p.words) {
            EXPECT_EQ(w.size(), 6u);
            EXPECT_EQ(std::isupper(static_cast<unsigned char>(w[0])) != 0, row.flips) << w;
            EXPECT_EQ(w.substr(1), word(six).substr(1));
        }
        EXPECT_EQ(static_cast<int>(g.text.size()), row.longest);
        EXPECT_EQ(passphrase_longest(row.bits), row.longest);
        // The max bound is on the longest possible result, not on the words drawn.
        EXPECT_FALSE(generate(row.bits, row.longest - 1).made);
        EXPECT_TRUE(generate(row.bits, row.longest).made);
    }
}

// Over the whole range: the word count, where separators are fixed, and enough bits carried.
TEST(Passphrase, EveryNumberOfBitsCarriesAtLeastThatMany) {
    const std::set<int> fixed = {24, 25, 26, 35, 36, 37, 38, 39, 52};
    const std::size_t six = lower_word_of_length(6);
    for (std::size_t g = 0; g < 8; ++g)
        set_group(g, six, true, 4);
    for (int bits = 24; bits <= 136; ++bits) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        Generated g = generate(bits);
        ASSERT_TRUE(g.made);
        Parsed p = parse(g.text);
        const int words = static_cast<int>(p.words.size());
        EXPECT_EQ(words, (bits + 16) / 17);
        const bool is_fixed = !p.separators.empty() && p.separators[0] == '-';
        EXPECT_EQ(is_fixed, fixed.count(bits) == 1);
        const int drawn = is_fixed ? 0 : static_cast<int>(p.separators.size());
        const bool flips = std::isupper(static_cast<unsigned char>(p.words[0][0])) != 0;
        EXPECT_GE(12 * words + 4 * drawn + (flips ? words : 0), bits);
        EXPECT_EQ(static_cast<int>(g.text.size()), passphrase_longest(bits));
    }
}

TEST(Passphrase, BitsOutOfRangeGiveNoneWithoutDrawing) {
    for (int bits : {0, 23, 137, -1, 1000}) {
        draws = 0;
        EXPECT_FALSE(generate(bits).made) << bits;
        EXPECT_EQ(draws, 0);
        EXPECT_EQ(passphrase_longest(bits), -1);
    }
    EXPECT_TRUE(generate(24).made);
    EXPECT_TRUE(generate(136).made);
}

TEST(Passphrase, WordsAndCaseAsDrawn) {
    // 24 bits: two words joined by "-", letters exactly as the table holds them.
    set_group(0, 0, true, 9);
    set_group(1, 4095, true, 9);
    draws = 0;
    EXPECT_EQ(generate(24).text, word(0) + "-" + word(4095));
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(drawn_length, 24u);
    // 26 bits flip cases: a capital becomes small, a small letter a capital.
    std::string flipped_first = word(0), flipped_last = word(4095);
    flipped_first[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(flipped_first[0])));
    flipped_last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(flipped_last[0])));
    EXPECT_EQ(generate(26).text, flipped_first + "-" + flipped_last);
    set_group(0, 0, false, 9);
    EXPECT_EQ(generate(26).text, word(0) + "-" + flipped_last);
    // The index takes the low byte from b0 and four bits from b1.
    set_group(0, 0xABC, false, 0);
    set_group(1, 0x123, false, 15);
    EXPECT_EQ(generate(27).text, word(0xABC) + "-" + word(0x123));
    // 136 bits end with a drawn separator: entry 15 of the set is "9".
    for (std::size_t g = 0; g < 8; ++g)
        set_group(g, g, false, static_cast<unsigned>(g + 8));
    std::string expected;
    for (std::size_t g = 0; g < 8; ++g)
        expected += word(g) + separators[g + 8];
    EXPECT_EQ(generate(136).text, expected);
}

TEST(Passphrase, BitsThatNoStepReadsChangeNothing) {
    for (int bits : {24, 27, 52, 81, 136}) {
        for (std::size_t g = 0; g < 8; ++g)
            set_group(g, 37 * g + 5, g % 2 == 0, static_cast<unsigned>(g));
        std::string plain = generate(bits).text;
        for (std::size_t g = 0; g < 8; ++g)
            set_group(g, 37 * g + 5, g % 2 == 0, static_cast<unsigned>(g), 0xFF);
        EXPECT_EQ(generate(bits).text, plain) << bits;
    }
}

TEST(Passphrase, FailuresGiveNone) {
    draws = 0;
    EXPECT_FALSE(generate(81, 127, failing_source).made);
    EXPECT_EQ(draws, 1);
    set_alloc_failure(0);
    EXPECT_FALSE(generate(81).made);
    set_alloc_failure(-1);
    QualityParams params{};
    params.random_bits = 81;
    params.max = 127;
    EXPECT_EQ(generate_passphrase(nullptr, chosen_source), nullptr);
    EXPECT_EQ(generate_passphrase(&params, nullptr), nullptr);
}

// The platform's own source, with the default policy: five words and four drawn separators.
TEST(Passphrase, SystemSourceWithTheDefaults) {
    QualityParams params{};
    params.random_bits = 81;
    params.max = 127;
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        char *p = generate_passphrase(&params);
        ASSERT_NE(p, nullptr);
        std::string text = p;
        std::free(p);
        Parsed parsed = parse(text);
        EXPECT_EQ(parsed.words.size(), 5u) << text;
        EXPECT_EQ(parsed.separators.size(), 4u) << text;
        EXPECT_FALSE(parsed.trailing);
        EXPECT_LE(text.size(), 34u);
        for (char c : parsed.separators)
            EXPECT_NE(std::strchr(separators, c), nullptr);
        seen.insert(text);
    }
    EXPECT_GT(seen.size(), 15u);
    std::array<unsigned char, 24> bytes{};
    ASSERT_TRUE(system_random(bytes.data(), bytes.size()));
    EXPECT_NE(bytes, (std::array<unsigned char, 24>{}));
}

}  // namespace
