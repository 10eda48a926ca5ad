/*
 * Pins the values reset_params writes as literal numbers, so that changing a default needs a
 * matching change here.
 */
#include <gtest/gtest.h>

#include "engine/params.h"

TEST(ResetParams, FillsTheBuiltInDefaults) {
    PolicyParams params;
    reset_params(&params);
    const int expected_min[5] = {disabled_length, 24, 11, 8, 7};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(params.quality.min[i], expected_min[i]) << "min[" << i << "]";
    EXPECT_EQ(params.quality.max, 127);
    EXPECT_EQ(params.quality.passphrase_words, 3);
    EXPECT_EQ(params.quality.match_length, 4);
    EXPECT_EQ(params.quality.similar_deny, 1);
    EXPECT_EQ(params.quality.random_bits, 81);
    EXPECT_EQ(params.quality.wordlist, nullptr);
    EXPECT_EQ(params.quality.denylist, nullptr);
    EXPECT_EQ(params.quality.filter, nullptr);
    // Both enforcement bits are set, which is why "enforce=everyone" leaves the default flags as
    // they are.
    EXPECT_EQ(params.conversation.flags, 3u);
    EXPECT_EQ(params.conversation.retry, 3);
}
