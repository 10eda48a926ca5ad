#include "engine/policy_bounds.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>

namespace {

struct Case {
    std::array<int, 5> min;
    int max, passphrase_words, match_length, random_bits;
    std::array<int, 5> want_min;
    int want_max, want_passphrase_words, want_match_length, want_random_bits;
};

void PrintTo(const Case &c, std::ostream *os) { *os << "min[0]=" << c.min[0] << " max=" << c.max; }

constexpr int off = disabled_length;

class NormalizeTest : public ::testing::TestWithParam<Case> {};

TEST_P(NormalizeTest, ClampsEachValueInOrder) {
    const Case &c = GetParam();
    PolicyParams p;
    reset_params(&p);
    for (int i = 0; i < 5; ++i) p.quality.min[i] = c.min[i];
    p.quality.max = c.max;
    p.quality.passphrase_words = c.passphrase_words;
    p.quality.match_length = c.match_length;
    p.quality.random_bits = c.random_bits;
    p.quality.similar_deny = 7;  // not clamped, like the paths and the conversation
    p.conversation.retry = -3;
    normalize_params(&p);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.quality.min[i], c.want_min[i]) << "min " << i;
    EXPECT_EQ(p.quality.max, c.want_max);
    EXPECT_EQ(p.quality.passphrase_words, c.want_passphrase_words);
    EXPECT_EQ(p.quality.match_length, c.want_match_length);
    EXPECT_EQ(p.quality.random_bits, c.want_random_bits);
    EXPECT_EQ(p.quality.similar_deny, 7);
    EXPECT_EQ(p.conversation.retry, -3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeTest,
    ::testing::Values(
        // the defaults pass unchanged
        Case{{off, 24, 11, 8, 7}, 127, 3, 4, 81, {off, 24, 11, 8, 7}, 127, 3, 4, 81},
        // each minimum held to the one before it, as already clamped
        Case{{5, 10, 3, 8, 1}, 127, 3, 4, 81, {5, 5, 3, 3, 1}, 127, 3, 4, 81},
        Case{{0, 0, 0, 0, 0}, 127, 3, 4, 81, {1, 1, 1, 1, 1}, 127, 3, 4, 81},
        Case{{-5, off, off, off, off}, 127, 3, 4, 81, {1, 1, 1, 1, 1}, 127, 3, 4, 81},
        // ",only" disables the last minimum; the clamp brings it back below the one before
        Case{{off, 24, 11, 8, off}, 127, 3, 4, 81, {off, 24, 11, 8, 8}, 127, 3, 4, 81},
        // the first minimum has no upper bound, not even max
        Case{{300, 24, 11, 8, 7}, 200, 3, 4, 81, {300, 24, 11, 8, 7}, 127, 3, 4, 81},
        Case{{off, 24, 11, 8, 7}, 4, 60, 100, 10, {off, 24, 11, 8, 7}, 8, 50, 50, 24},
        Case{{off, 24, 11, 8, 7}, 8, 50, 0, 200, {off, 24, 11, 8, 7}, 8, 50, 0, 136},
        Case{{off, 24, 11, 8, 7}, -1, -1, -1, 0, {off, 24, 11, 8, 7}, 8, 0, 0, 24},
        Case{{off, 24, 11, 8, 7}, off, off, off, off, {off, 24, 11, 8, 7}, 127, 50, 50, 136}));

}  // namespace
