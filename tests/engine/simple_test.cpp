/*
 * Tests the rule that calls a password too simple. The first tests pin the count of different
 * characters expected for an alphabet and a length; the others judge whole passwords, where 1
 * means simple and 0 means accepted. Each policy test takes its own copy of the defaults, but
 * changes to it add up within the test, so the order of its checks matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/simple.h"
#include "engine/params.h"

namespace {

QualityParams defaults() {
    PolicyParams params;
    reset_params(&params);
    return params.quality;
}

// The least number of different characters that passes, one below the expected count: ten symbols
// at length 4 give 10 * (1 - 0.9^4) = 3.4, cut to 3, so the threshold is 2.
int threshold(int alphabet, int length) { return expected_different(alphabet, length) - 1; }

}  // namespace

TEST(ExpectedDifferent, ReproducesTheThresholdTable) {
    const int lengths[] = {4, 7, 8, 11, 12, 16, 20, 24};
    const int alphabets[] = {10, 36, 27, 62, 95};
    // Rows follow lengths and columns follow alphabets, where 27 comes after 36, so values can dip
    // along a row: length 12 needs 9 of 36 but 8 of 27.
    const int table[8][5] = {
        {2, 2, 2, 2, 2},   {4, 5, 5, 5, 5},     {4, 6, 6, 6, 6},     {5, 8, 8, 9, 9},
        {6, 9, 8, 10, 10}, {7, 12, 11, 13, 13}, {7, 14, 13, 16, 17}, {8, 16, 15, 19, 20},
    };
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(threshold(alphabets[column], lengths[row]), table[row][column])
                << "T(" << alphabets[column] << ", " << lengths[row] << ")";
}

TEST(ExpectedDifferent, ShortAndHugeLengthsAndOddAlphabets) {
    // For m of 1 or less P stays q: 10 * (32768 - 29491) / 32768 = 1.
    EXPECT_EQ(expected_different(10, 1), 1);
    EXPECT_EQ(expected_different(10, 0), 1);
    EXPECT_EQ(expected_different(10, -5), 1);
    // A disabled length ends quickly (P reaches 0) and gives the whole alphabet.
    EXPECT_EQ(expected_different(95, 2147483647), 95);
    EXPECT_EQ(expected_different(10, 2147483647), 10);
    EXPECT_EQ(expected_different(1, 100), 1);
    EXPECT_EQ(expected_different(0, 10), 0);
    EXPECT_EQ(expected_different(-3, 10), 0);
    // By the formula above the product can near 2^46, past 32 bits. Only the sign is checked,
    // since a wrapped result could turn negative.
    EXPECT_GE(expected_different(2147483647, 2147483647), 0);
}

// The first credit is added to the length for the class-based kinds, the second for passphrases:
// "cat dog sun" has 11 bytes and fails once its own credit is -1.
struct SimpleCase {
    const char *password;
    int credit;
    int passphrase_credit;
    int expected;
    const char *why;
};

TEST(IsSimple, DefaultPolicyCases) {
    const QualityParams params = defaults();
    const SimpleCase cases[] = {
        {"", 0, 0, 1, "empty"},
        {"", 1000, 1000, 1, "empty, whatever the credit"},
        {"Abcdefg1", 0, 0, 1, "capital first and digit last are discounted: one class"},
        {"Abcdefgh1", 0, 0, 1, "nine bytes, one class, one-class minimum disabled"},
        {"aaaaaaaa", 0, 0, 1, "eight equal letters"},
        {"a#1Bcde", 0, 0, 0, "four classes, 7 bytes, 7 different"},
        {"a#1Bacc", 0, 0, 0, "four classes, five different reaches T(95,7)=5"},
        {"a#1Baa#", 0, 0, 1, "four classes, four different"},
        {"a#1Bcd", 0, 0, 1, "four classes, 6 bytes < 7"},
        {"a#1Bcd", 1, 0, 0, "a credit of one byte reaches the minimum"},
        {"a#1Bcde", -1, 0, 1, "a negative credit takes length away"},
        {"Ab#1cde", 0, 0, 1, "capital first is discounted: three classes, 7 < 8"},
        {"Ab#1cdeX", 0, 0, 0, "three classes at 8 bytes"},
        {"cat dog sun", 0, 0, 0, "three words pass as a passphrase"},
        {"cat dog sun", 0, -1, 1, "the passphrase credit alone governs the passphrase"},
        {"cat dog sun", -100, 0, 0, "the plain credit does not touch the passphrase kind"},
        {"catdog sun", 0, 0, 1, "two words are not a passphrase"},
        {"abcdefgh\xC3\xA9", 0, 0, 1, "lower with non-ASCII, no digit, one word: one class"},
        {"a#1Bcde", 2147483647, 0, 1, "a credit that wraps the 32-bit sum takes length away"},
    };
    // In the last case 7 + 2147483647 wraps to -2147483642, which is below every minimum.
    for (const SimpleCase &c : cases)
        EXPECT_EQ(is_simple(&params, c.password, c.credit, c.passphrase_credit), c.expected)
            << c.why << ": \"" << c.password << "\"";
}

TEST(IsSimple, NonAsciiRaisesTheClassCount) {
    QualityParams params = defaults();
    params.min[0] = 4;
    // Only non-ASCII bytes: zero classes become one, and the one-class kind accepts.
    EXPECT_EQ(is_simple(&params, "\xC3\xA9\xC3\xA8\xC3\xA0\xC3\xB4", 0, 0), 0);
    // The one-class kind is closed again, so an accepted password below must have reached two
    // classes.
    params.min[0] = disabled_length;
    params.min[1] = 4;
    // One class rises to two with a digit that counts, or with two words.
    EXPECT_EQ(is_simple(&params, "1234\xC3\xA9", 0, 0), 0);
    EXPECT_EQ(is_simple(&params, "\xC3\xA9 \xC3\xA9", 0, 0), 0);
    EXPECT_EQ(is_simple(&params, " \xC3\xA9\xC3\xA9", 0, 0), 1);  // one word
    EXPECT_EQ(is_simple(&params, "abcd\xC3\xA9", 0, 0), 1);       // no digit, one word
    // The literal is split because a hex escape takes every hex digit that follows, and "\xA81"
    // would be a single escape.
    EXPECT_EQ(is_simple(&params, "\xC3\xA9\xC3\xA8" "1", 0, 0), 1);  // the final digit is discounted
    // A letter after a non-ASCII byte begins no word.
    params.passphrase_words = 2;
    // With two classes closed as well, these short strings can pass only as passphrases of two
    // words.
    params.min[1] = disabled_length;
    params.min[2] = 4;
    EXPECT_EQ(is_simple(&params, "ab cd", 0, 0), 0);
    EXPECT_EQ(is_simple(&params, "ab \xC3\xA9" "cd", 0, 0), 0);  // the non-ASCII byte begins one
    EXPECT_EQ(is_simple(&params, "ab.\xC3\xA9" "cd", 0, 0), 1);  // after "." it begins none
}

TEST(IsSimple, EdgePolicies) {
    QualityParams params = defaults();
    params.passphrase_words = 0;  // no passphrases
    EXPECT_EQ(is_simple(&params, "cat dog sun", 0, 0), 1);
    // The reference is needed to change the policy itself and not a copy of each minimum.
    for (int &m : params.min)
        m = disabled_length;
    EXPECT_EQ(is_simple(&params, "a#1Bcdefghijklmnop", 0, 0), 1);
    for (int &m : params.min)
        m = 0;
    EXPECT_EQ(is_simple(&params, "a", 0, 0), 0);
    EXPECT_EQ(is_simple(&params, "\x01", 0, 0), 0);
    // One different byte is enough even at 10000 bytes, because the number required follows the
    // policy's minimum length, here 0, and not the password's own length.
    EXPECT_EQ(is_simple(&params, std::string(10000, '\xFF').c_str(), 0, 0), 0);
    // A missing policy or password counts as simple, so it is refused.
    EXPECT_EQ(is_simple(nullptr, "abc", 0, 0), 1);
    EXPECT_EQ(is_simple(&params, nullptr, 0, 0), 1);
}
