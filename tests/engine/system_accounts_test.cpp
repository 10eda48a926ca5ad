// The accounts whose passwords the system sets: the same answer for a name in UTF-16 (the
// filter package) and in UTF-8 (the tool as a check script).
#include "engine/system_accounts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    const char *name;
    bool system;
};

bool system_in_both(const std::string &name) {
    const std::u16string wide(name.begin(), name.end());
    const bool narrow = is_system_account(name.data(), name.size());
    EXPECT_EQ(is_system_account(wide.data(), wide.size()), narrow) << name;
    return narrow;
}

TEST(SystemAccounts, NamesTable) {
    const NameCase cases[] = {
        {"krbtgt", true},        {"KRBTGT", true},      {"KrbTgt", true},
        {"krbtgt_12345", true},  {"KRBTGT_7", true},    {"DC01$", true},
        {"TRUSTED$", true},      {"$", true},           {"alice", false},
        {"krbtgt2", false},      {"xkrbtgt", false},    {"krbtg", false},
        {"dc01$x", false},       {"$dc01", false},      {"krbtgt ", false},
        {"", false},             {"krbtgt_", false},    {"krbtgt_12a", false},
        {"krbtgt-123", false},   {"xkrbtgt_1", false},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(system_in_both(c.name), c.system) << c.name;
}

// Only ASCII letters fold: a look-alike outside ASCII is another name.
TEST(SystemAccounts, NothingOutsideAsciiFolds) {
    const char16_t kelvin[] = u"\u212Arbtgt";
    EXPECT_FALSE(is_system_account(kelvin, 6));
    EXPECT_FALSE(is_system_account(static_cast<const char16_t *>(nullptr), 3));
    EXPECT_FALSE(is_system_account(static_cast<const char *>(nullptr), 3));
    // The name ends where its length says, not at a NUL.
    EXPECT_FALSE(is_system_account("krbtgt\0x", 8));
}

}  // namespace
