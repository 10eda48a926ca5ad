#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "enlister/packages.h"
#include "tests/enlister/bytes.h"

namespace {

// The value in a heap buffer of exactly its own length, so that any read past it is caught by
// AddressSanitizer.
std::vector<unsigned char> exact(const std::string &bytes) {
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string text_of(const unsigned char *data, std::size_t length) {
    return std::string(reinterpret_cast<const char *>(data), length);
}

// Runs add_package on `before` in a buffer of `capacity` bytes; returns the value afterwards,
// checking that an unchanged value leaves the whole buffer untouched.
std::string installed(const std::string &before, std::size_t capacity = value_buffer_size) {
    std::vector<unsigned char> buffer(capacity, 0xA5);
    std::copy(before.begin(), before.end(), buffer.begin());
    const std::vector<unsigned char> original = buffer;
    const std::optional<std::size_t> length = add_package(buffer.data(), capacity, before.size());
    if (!length) {
        EXPECT_EQ(buffer, original) << "buffer touched although nothing changed";
        return before;
    }
    EXPECT_LE(*length, capacity);
    return text_of(buffer.data(), *length);
}

std::string uninstalled(const std::string &before) {
    std::vector<unsigned char> buffer = exact(before);
    const std::vector<unsigned char> original = buffer;
    const std::optional<std::size_t> length = remove_package(buffer.data(), buffer.size());
    if (!length) {
        EXPECT_EQ(buffer, original) << "buffer touched although nothing changed";
        return before;
    }
    return text_of(buffer.data(), *length);
}

const std::string entry = "tolvanic_win\0"s;

struct EditCase {
    const char *what;
    std::string before;
    std::string after_install;
    std::string after_uninstall;
};

void PrintTo(const EditCase &c, std::ostream *out) { *out << shown(c.before); }

class EditTable : public testing::TestWithParam<EditCase> {};

TEST_P(EditTable, InstallAndUninstall) {
    const EditCase &c = GetParam();
    EXPECT_EQ(shown(installed(c.before)), shown(c.after_install));
    EXPECT_EQ(shown(uninstalled(c.before)), shown(c.after_uninstall));
}

INSTANTIATE_TEST_SUITE_P(
    Values, EditTable,
    testing::Values(
        // The documented rows on existing values.
        EditCase{"other", "other\0\0"s, "other\0tolvanic_win\0\0"s, "other\0\0"s},
        EditCase{"other_and_entry", "other\0tolvanic_win\0\0"s, "other\0tolvanic_win\0\0"s,
                 "other\0\0"s},
        EditCase{"entry_alone", "tolvanic_win\0\0"s, "tolvanic_win\0\0"s, "\0"s},
        // An empty list, and a value of no bytes at all: both get the entry and the closing NUL.
        EditCase{"empty_list", "\0"s, "tolvanic_win\0\0"s, "\0"s},
        EditCase{"no_bytes", ""s, "tolvanic_win\0\0"s, ""s},
        // Only the exact name, case and all, is the package.
        EditCase{"capitals", "TOLVANIC_WIN\0\0"s, "TOLVANIC_WIN\0tolvanic_win\0\0"s,
                 "TOLVANIC_WIN\0\0"s},
        EditCase{"longer_name", "tolvanic_win2\0\0"s, "tolvanic_win2\0tolvanic_win\0\0"s,
                 "tolvanic_win2\0\0"s},
        EditCase{"name_inside", "xtolvanic_win\0\0"s, "xtolvanic_win\0tolvanic_win\0\0"s,
                 "xtolvanic_win\0\0"s},
        EditCase{"shorter_name", "tolvanic_wi\0\0"s, "tolvanic_wi\0tolvanic_win\0\0"s,
                 "tolvanic_wi\0\0"s},
        // Removal takes the first entry only and keeps the others' bytes where they were.
        EditCase{"twice", "tolvanic_win\0other\0tolvanic_win\0\0"s,
                 "tolvanic_win\0other\0tolvanic_win\0\0"s, "other\0tolvanic_win\0\0"s},
        EditCase{"between", "a\0tolvanic_win\0b\0\0"s, "a\0tolvanic_win\0b\0\0"s, "a\0b\0\0"s},
        // Malformed values: no closing NUL, or a last text without its NUL. Every other entry
        // stays as it was; an appended entry comes after a NUL that ends the last text.
        EditCase{"no_closing_nul", "other\0"s, "other\0tolvanic_win\0\0"s, "other\0"s},
        EditCase{"last_text_open", "other"s, "other\0tolvanic_win\0\0"s, "other"s},
        EditCase{"entry_without_closing_nul", "other\0tolvanic_win\0"s, "other\0tolvanic_win\0"s,
                 "other\0"s},
        EditCase{"entry_open_at_end", "other\0tolvanic_win"s, "other\0tolvanic_win"s, "other\0"s},
        EditCase{"entry_open_alone", "tolvanic_win"s, "tolvanic_win"s, ""s},
        EditCase{"entry_cut_short", "other\0tolvanic_wi"s, "other\0tolvanic_wi\0tolvanic_win\0\0"s,
                 "other\0tolvanic_wi"s},
        // Texts after an empty one are walked too.
        EditCase{"after_empty_text", "a\0\0tolvanic_win\0\0"s, "a\0\0tolvanic_win\0\0"s,
                 "a\0\0\0"s}),
    [](const testing::TestParamInfo<EditCase> &row) { return std::string(row.param.what); });

TEST(AddPackage, InstallingTwiceLeavesOneEntry) {
    const std::string once = installed("other\0\0"s);
    EXPECT_EQ(shown(installed(once)), shown(once));
}

// The append needs 13 bytes beyond the value: a value of 243 bytes is the longest that fits
// the buffer of 256, and longer ones are left as they are, never written past the buffer.
TEST(AddPackage, FitsTheBufferOrChangesNothing) {
    for (std::size_t length = 230; length <= value_buffer_size; ++length) {
        const std::string before = std::string(length - 2, 'p') + "\0\0"s;
        const std::string after = installed(before);
        if (length <= 243) {
            EXPECT_EQ(after, before.substr(0, length - 1) + entry + "\0"s) << length;
        } else {
            EXPECT_EQ(after, before) << length;
        }
    }
    // A value that lacks its NULs needs one or two bytes more.
    EXPECT_EQ(installed(std::string(241, 'p')).size(), 256u);
    EXPECT_EQ(installed(std::string(242, 'p')), std::string(242, 'p'));
    EXPECT_EQ(installed(std::string(241, 'p') + "\0"s).size(), 256u);
    EXPECT_EQ(installed(std::string(242, 'p') + "\0"s), std::string(242, 'p') + "\0"s);
}

TEST(FindPackage, ReadsNothingPastTheLength) {
    // The bytes behind the length would complete the entry; they are not part of the value.
    const std::string memory = "other\0tolvanic_win\0\0"s;
    for (std::size_t length = 0; length < 18; ++length)
        EXPECT_FALSE(find_package(exact(memory).data(), length)) << length;
    EXPECT_EQ(find_package(exact(memory.substr(0, 18)).data(), 18), 6u);
    EXPECT_FALSE(find_package(nullptr, 0));
}

// Random values of texts near the package name, NULs and other bytes: every change keeps the
// other bytes as they were, and nothing is read or written outside the value and the buffer.
TEST(EditPackages, RandomValuesKeepTheirOtherEntries) {
    std::mt19937 random(20261222);
    const std::string pieces[] = {"tolvanic_win"s, "tolvanic_wi"s, "olvanic_win"s, "TOLVANIC_WIN"s,
                                  "\0"s, "\0\0"s, "scecli"s, "x"s, "\xE9\xFF"s};
    for (int round = 0; round < 20000; ++round) {
        std::string value;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count && value.size() < 300; ++i)
            value += pieces[random() % std::size(pieces)];
        if (value.size() > value_buffer_size)
            value.resize(random() % (value_buffer_size + 1));

        const std::optional<std::size_t> at = find_package(exact(value).data(), value.size());
        const std::string added = installed(value);
        const std::string removed = uninstalled(value);
        if (at) {
            EXPECT_EQ(added, value);
            const std::size_t end = std::min(*at + entry.size(), value.size());
            EXPECT_EQ(removed, value.substr(0, *at) + value.substr(end)) << shown(value);
        } else {
            EXPECT_EQ(removed, value);
            // The value's bytes, less a closing NUL, then the entry and a closing NUL; or no
            // change at all when that does not fit the buffer.
            std::string kept = value;
            if (kept.size() >= 2 && kept.ends_with("\0\0"s))
                kept.pop_back();
            else if (kept == "\0"s)
                kept.clear();
            else if (!kept.empty() && kept.back() != '\0')
                kept += '\0';
            const std::string expected = kept + entry + "\0"s;
            EXPECT_EQ(shown(added), shown(expected.size() <= value_buffer_size ? expected : value));
        }
    }
}

}  // namespace
