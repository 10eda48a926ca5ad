/*
 * Pins the truncating copy and append: both take the full buffer size, terminator included, and
 * return the length now held, not the length wanted.
 */
#include "shell/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BoundedText, CopyCutsAtTheCapacityAndTerminates) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(bounded_copy(buffer, "abc", sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(bounded_copy(buffer, "abcdefg", sizeof buffer), 7u);  // exactly fits
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(bounded_copy(buffer, "abcdefghij", sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(bounded_copy(buffer, "zz", 0), 0u);  // nothing written at all
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(bounded_copy(buffer, "zz", 1), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(BoundedText, AppendFillsWhatIsLeft) {
    char buffer[10];
    bounded_copy(buffer, "abc", sizeof buffer);
    EXPECT_EQ(bounded_append(buffer, "\\", sizeof buffer), 4u);
    // Ten bytes hold nine characters and a terminator; four are in use, so only the five of
    // "tolva" fit and 9 comes back.
    EXPECT_EQ(bounded_append(buffer, "tolvanic.conf", sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "abc\\tolva");
    EXPECT_EQ(bounded_append(buffer, "more", sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "abc\\tolva");
}

TEST(BoundedText, AppendLeavesAnUnterminatedBufferAlone) {
    char buffer[4] = {'a', 'b', 'c', 'd'};
    // With no terminator inside the four bytes there is no end to append at: the capacity comes
    // back.
    EXPECT_EQ(bounded_append(buffer, "e", sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

}  // namespace
