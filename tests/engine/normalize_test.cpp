/*
 * Checks two steps of password matching: folding text to a common look-alike form with
 * normalize_text, and judging with is_based_on whether a password leans too heavily on a given
 * text. The table-driven cases normalise both strings first, reverse the password if asked, and
 * hand the search the password as entered as well. A result of 1 means based on the text, 0 means
 * not. Simulated allocation failure is state shared by the whole process, so a test that switches
 * it on has to switch it off before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/alloc.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/substring_search.h"

namespace {

std::string normalized(const std::string &text) {
    char *result = normalize_text(nullptr, text.c_str());
    // EXPECT rather than ASSERT, because ASSERT macros can't be used in a function that returns a
    // value. A null result therefore carries on to the next line, which must not build a string
    // from it.
    EXPECT_NE(result, nullptr);
    std::string copy = result != nullptr ? result : "";
    // Given a null destination, normalize_text allocates the result and the caller has to free it.
    std::free(result);
    return copy;
}

QualityParams defaults() {
    PolicyParams params;
    reset_params(&params);
    return params.quality;
}

}  // namespace

TEST(NormalizeText, MapsCapitalsAndLookAlikesToOneForm) {
    EXPECT_EQ(normalized("aA@eEiI|lLoOsS$tT+"), "44433!!!1100555777");
    // Both sides become "p455w0rd!7".
    EXPECT_EQ(normalized("P@$$w0rd|+"), normalized("password!t"));
    EXPECT_EQ(normalized("PASSWORD"), "p455w0rd");
    // Digits, other bytes and non-ASCII bytes stay as they are.
    EXPECT_EQ(normalized("0123456789 #\x01\xC3\xA9\xFF"), "0123456789 #\x01\xC3\xA9\xFF");
    EXPECT_EQ(normalized(""), "");
}

TEST(NormalizeText, KeepsTheLengthAndWorksInPlace) {
    std::string all;
    // Starts at 1 because a zero byte would end the C string early; byte c therefore sits at index
    // c - 1.
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string copy = normalized(all);
    EXPECT_EQ(copy.size(), all.size());
    std::string in_place = all;
    // Source and destination may be the same buffer, and the destination is what comes back.
    EXPECT_EQ(normalize_text(in_place.data(), in_place.c_str()), in_place.data());
    EXPECT_EQ(in_place, copy);
    // Only capitals and the mapped bytes change.
    for (int c = 1; c < 256; ++c) {
        const bool changes = (c >= 'A' && c <= 'Z') || std::string("aeilost@|$+").find(char(c)) != std::string::npos;
        EXPECT_EQ(copy[c - 1] != all[c - 1], changes) << "byte " << c;
    }
}

TEST(NormalizeText, NoMemoryGivesNone) {
    set_alloc_failure(0);
    EXPECT_EQ(normalize_text(nullptr, "abc"), nullptr);
    // Left on, the failure would reach the allocations of later tests.
    set_alloc_failure(-1);
}

struct BasedOnCase {
    int match_length;
    const char *text;      // as a person would write it; normalised by the test
    const char *password;  // as entered
    SearchMode mode;
    bool reversed;         // search the password's reversal
    int expected;
    const char *why;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its reason
// instead of dumping its bytes.
void PrintTo(const BasedOnCase &c, std::ostream *out) { *out << c.why; }

class IsBasedOn : public ::testing::TestWithParam<BasedOnCase> {};

int search(const QualityParams &params, const char *text, const char *password, SearchMode mode,
           bool reversed) {
    std::string t = normalized(text);
    std::string w = normalized(password);
    // Only the normalised copy is turned round; the password as entered keeps its order, and the
    // flag tells is_based_on that the two run opposite ways.
    if (reversed)
        w.assign(w.rbegin(), w.rend());
    return is_based_on(&params, t.c_str(), w.c_str(), password, mode, reversed);
}

TEST_P(IsBasedOn, GivesTheExpectedResult) {
    const BasedOnCase &c = GetParam();
    QualityParams params = defaults();
    params.match_length = c.match_length;
    EXPECT_EQ(search(params, c.text, c.password, c.mode, c.reversed), c.expected) << c.why;
}

constexpr SearchMode removal = SearchMode::remove_and_judge;
constexpr SearchMode word = SearchMode::word;
constexpr SearchMode sequence = SearchMode::sequence;

// In removal cases the match is cut out and match_length - 1 credited: "Xy9#kiwu" leaves 4 bytes,
// plus 3 is 7. In the other modes the credit is match_length - 1 less the match's length: "pan3s"
// gives 3 - 5 = -2, which word mode eases to -1 for the digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsBasedOn,
    ::testing::Values(
        BasedOnCase{0, "abcd", "abcd", removal, false, 0, "match_length 0: searches are off"},
        BasedOnCase{0, "abcd", "abcd", word, true, 0, "match_length 0, word mode"},
        BasedOnCase{-1, "x", "y", removal, false, 1, "negative match_length: always based"},
        BasedOnCase{-5, "", "", sequence, false, 1, "negative match_length, empty texts"},
        BasedOnCase{4, "abc", "abcXabc", word, false, 0, "text shorter than match_length"},
        BasedOnCase{4, "abcdefgh", "abc", removal, false, 0, "password shorter than match_length"},
        BasedOnCase{4, "kiwu", "kiwuc#1Xyzpq", removal, false, 0,
                    "the rest, credited with 3, passes four classes"},
        BasedOnCase{4, "kiwu", "Xy9#kiwu", removal, false, 1,
                    "the rest is 4 bytes of three classes: 7 < 8"},
        BasedOnCase{4, "kiwu", "Xy9#uwik", removal, true, 1, "the same with the word reversed"},
        BasedOnCase{4, "kiwu", "Xy9#uwik", removal, false, 0, "reversed word, forward search"},
        BasedOnCase{4, "pane", "Xy9#p@ne", word, false, 0,
                    "the only match covers the non-letter @: disregarded"},
        BasedOnCase{4, "pane", "Xy9#pane", word, false, 1,
                    "the match costs one byte: 7 of three classes < 8"},
        BasedOnCase{4, "pane", "Xy9#enap", word, true, 1, "the same, reversed"},
        BasedOnCase{4, "pane", "Xy9#p@ne", sequence, false, 1,
                    "sequence mode: non-letters do not soften the cost"},
        // Five-byte match over a non-letter: credit -1, so the 9 bytes count as 8.
        BasedOnCase{4, "pan3s", "Xy9#pan3s", word, false, 0,
                    "five-byte match with a digit: credit -1, 8 bytes of three classes"},
        BasedOnCase{4, "pan3s", "Xy9#pan3s", sequence, false, 1,
                    "the same in sequence mode: credit -2, 7 < 8"},
        BasedOnCase{1, "a", "a#1Bcdez", removal, false, 0,
                    "match_length 1: one byte removed, credited with 0"},
        BasedOnCase{1, "B", "a#1Bcdez", removal, false, 1,
                    "match_length 1: removing the only capital leaves three classes, 7 < 8"}));

// The table gets 0 for this same pair at match_length 4, so the 1 here comes from the failed
// allocation and not from the password.
TEST(IsBasedOnAlloc, NoMemoryForTheScratchBufferCountsAsAMatch) {
    QualityParams params = defaults();
    set_alloc_failure(0);
    EXPECT_EQ(is_based_on(&params, "k!wu", "k!wuc#1xyzpq", "kiwuc#1Xyzpq",
                          SearchMode::remove_and_judge, false),
              1);
    // Without a match nothing is allocated and the search gives 0.
    EXPECT_EQ(is_based_on(&params, "zzzz", "k!wuc#1xyzpq", "kiwuc#1Xyzpq",
                          SearchMode::remove_and_judge, false),
              0);
    set_alloc_failure(-1);
}

TEST(IsBasedOnAlloc, MismatchedPasswordLengthFailsClosed) {
    QualityParams params = defaults();
    // "zzzz" occurs nowhere in the password, so the 1 comes from the lengths alone: 8 normalised
    // bytes against 3 entered.
    EXPECT_EQ(is_based_on(&params, "zzzz", "abcdefgh", "abc", SearchMode::word, false), 1);
    EXPECT_EQ(is_based_on(nullptr, "zzzz", "abc", "abc", SearchMode::word, false), 1);
}
