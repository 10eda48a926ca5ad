#include <gtest/gtest.h>

#include <string_view>

#include "engine/ascii_case.h"

namespace {

// Only A to Z fold: the bytes beside them ('@' '[' '`' '{'), UTF-8 bytes and capitals outside
// ASCII stay as they are, and bytes above 0x7F sort after every ASCII one.
TEST(AsciiCase, FoldsTheAsciiLettersAlone) {
    const struct {
        std::string_view a, b;
        int order;
    } cases[] = {
        {"Administrator", "aDMINISTRATOR", 0},
        {"KRBTGT", "krbtgt", 0},
        {"@[`{", "@[`{", 0},
        {"@", "`", -1},          // '@' + 32 is '`': not the same letter
        {"[", "{", -1},
        {"Z", "a", 1},           // compared as 'z'
        {"\xC3\x89", "\xC3\xA9", -1},  // É and é in UTF-8: not folded
        {"\xC4\xB0", "i", 1},    // the Turkish dotted capital I is no 'i'
        {"I", "\xC4\xB1", -1},   // nor is 'I' the dotless small one
        {"user", "users", -1},
        {"USERS", "user", 1},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(ascii_compare_folded(c.a, c.b), c.order);
        EXPECT_EQ(ascii_compare_folded(c.b, c.a), -c.order);
        EXPECT_EQ(ascii_equal_folded(c.a, c.b), c.order == 0);
    }
    EXPECT_TRUE(ascii_starts_folded("DN: cn=alice", "dn:"));
    EXPECT_FALSE(ascii_starts_folded("dn", "dn:"));
    EXPECT_EQ(ascii_lower(u'\u0130'), u'\u0130');
    EXPECT_EQ(ascii_lower(u'Q'), u'q');
}

}  // namespace
