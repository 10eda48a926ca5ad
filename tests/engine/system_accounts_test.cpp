// The accounts whose passwords the system sets: the same answer for a name in UTF-16 (the
// filter package) and in UTF-8 (the tool as a check script).
#include "engine/system_accounts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool system_in_both(const std::string &name, std::size_t password_units) {
    const std::u16string wide(name.begin(), name.end());
    const bool narrow = is_system_account(name.data(), name.size(), password_units);
    EXPECT_EQ(is_system_account(wide.data(), wide.size(), password_units), narrow) << name;
    return narrow;
}

// Each name with a person's password (8 characters), one just short of the system's length,
// and the system's.
TEST(SystemAccounts, NamesTable) {
    constexpr std::size_t system = system_password_units;
    const struct {
        const char *name;
        bool short_password, just_short, system_length;
    } cases[] = {
        // The Kerberos accounts, whatever the password.
        {"krbtgt", true, true, true},
        {"KRBTGT", true, true, true},
        {"KrbTgt", true, true, true},
        {"krbtgt_12345", true, true, true},
        {"KRBTGT_7", true, true, true},
        {"krbtgt_AzureAD", true, true, true},
        {"KRBTGT_AZUREAD", true, true, true},
        // Computer and trust accounts: by the system's length of password only.
        {"DC01$", false, false, true},
        {"CORP.EXAMPLE$", false, false, true},
        {"svc$", false, false, true},
        {"$", false, false, true},
        // Everyone else, whatever the password.
        {"alice", false, false, false},
        {"krbtgt2", false, false, false},
        {"xkrbtgt", false, false, false},
        {"krbtg", false, false, false},
        {"dc01$x", false, false, false},
        {"$dc01", false, false, false},
        {"krbtgt ", false, false, false},
        {"", false, false, false},
        {"krbtgt_", false, false, false},
        {"krbtgt_12a", false, false, false},
        {"krbtgt-123", false, false, false},
        {"xkrbtgt_1", false, false, false},
        {"krbtgt_AzureAD2", false, false, false},
        {"krbtgt_Azure", false, false, false},
        {"krbtgtAzureAD", false, false, false},
        {"krbtgt_AzureAD$x", false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(system_in_both(c.name, 8), c.short_password) << c.name;
        EXPECT_EQ(system_in_both(c.name, system - 1), c.just_short) << c.name;
        EXPECT_EQ(system_in_both(c.name, system), c.system_length) << c.name;
    }
}

// Only ASCII letters fold: a look-alike outside ASCII is another name.
TEST(SystemAccounts, NothingOutsideAsciiFolds) {
    const char16_t kelvin[] = u"\u212Arbtgt";
    EXPECT_FALSE(is_system_account(kelvin, 6, 8));
    EXPECT_FALSE(is_system_account(static_cast<const char16_t *>(nullptr), 3, 200));
    EXPECT_FALSE(is_system_account(static_cast<const char *>(nullptr), 3, 200));
    // The name ends where its length says, not at a NUL.
    EXPECT_FALSE(is_system_account("krbtgt\0x", 8, 8));
}

TEST(SystemAccounts, Utf16UnitsOfUtf8) {
    EXPECT_EQ(utf16_units("", 0), 0u);
    EXPECT_EQ(utf16_units("abc", 3), 3u);
    EXPECT_EQ(utf16_units("\xC3\xA9", 2), 1u);              // U+00E9
    EXPECT_EQ(utf16_units("\xE4\xB8\xAD", 3), 1u);          // U+4E2D
    EXPECT_EQ(utf16_units("\xF0\x9F\x98\x80x", 5), 3u);     // U+1F600, then x
}

}  // namespace

// The password that the administrators' tools give a computer account they create or reset
// (its name before the '$', at most its first 14 characters) is the system's; anything else of
// a person's length on a '$' name is judged, and a name without '$' never has a default.
TEST(SystemAccounts, ComputerDefaultPasswords) {
    const struct {
        const char *name, *password;
        bool system;
    } cases[] = {
        {"WS042$", "ws042", true},
        {"WS042$", "WS042", true},
        {"LONGCOMPUTERNAM$", "longcomputernam", true},   // 15 characters, in full
        {"LONGCOMPUTERNAM$", "longcomputerna", true},    // its first 14
        {"LONGCOMPUTERNAM$", "longcomputern", false},
        {"WS042$", "ws04", false},
        {"WS042$", "ws0420", false},
        {"WS042$", "ws042$", false},
        {"WS042$", "Welcome1", false},
        {"svc$", "svc", true},
        {"$", "", false},
        {"ws042", "ws042", false},
        {"ws042$x", "ws042", false},
    };
    for (const auto &c : cases) {
        const std::string name = c.name, password = c.password;
        EXPECT_EQ(is_system_password(name.data(), name.size(), password.data(), password.size()),
                  c.system)
            << c.name << " / " << c.password;
        const std::u16string wide_name(name.begin(), name.end());
        const std::u16string wide_password(password.begin(), password.end());
        EXPECT_EQ(is_system_password(wide_name.data(), wide_name.size(), wide_password.data(),
                                     wide_password.size()),
                  c.system)
            << c.name << " / " << c.password;
    }
    // The system's length still decides for a random password, in UTF-16 units.
    const std::string random(system_password_units, 'x');
    EXPECT_TRUE(is_system_password("DC01$", 5, random.data(), random.size()));
    EXPECT_FALSE(is_system_password("alice", 5, random.data(), random.size()));
    EXPECT_TRUE(is_system_password("krbtgt", 6, "short", 5));
}
