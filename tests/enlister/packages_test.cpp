#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "enlister/packages.h"
#include "tests/enlister/bytes.h"

namespace {

// The value in a heap buffer of exactly its own length, so that any read past it is caught by
// AddressSanitizer.
std::vector<char16_t> exact(const std::u16string &units) {
    return std::vector<char16_t>(units.begin(), units.end());
}

// Runs add_package on `before` in a buffer of `capacity` units; returns the value afterwards,
// checking that an unchanged value leaves the whole buffer untouched.
std::u16string installed(const std::u16string &before, std::size_t capacity = value_buffer_units) {
    std::vector<char16_t> buffer(capacity, u'\xA5A5');
    std::copy(before.begin(), before.end(), buffer.begin());
    const std::vector<char16_t> original = buffer;
    const std::optional<std::size_t> length = add_package(buffer.data(), capacity, before.size());
    if (!length) {
        EXPECT_EQ(buffer, original) << "buffer touched although nothing changed";
        return before;
    }
    EXPECT_LE(*length, capacity);
    return std::u16string(buffer.data(), *length);
}

std::u16string uninstalled(const std::u16string &before) {
    std::vector<char16_t> buffer = exact(before);
    const std::vector<char16_t> original = buffer;
    const std::optional<std::size_t> length = remove_package(buffer.data(), buffer.size());
    if (!length) {
        EXPECT_EQ(buffer, original) << "buffer touched although nothing changed";
        return before;
    }
    return std::u16string(buffer.data(), *length);
}

const std::u16string entry = u"tolvanic_win\0"s;

struct EditCase {
    const char *what;
    std::u16string before;
    std::u16string after_install;
    std::u16string after_uninstall;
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
        EditCase{"other", u"other\0\0"s, u"other\0tolvanic_win\0\0"s, u"other\0\0"s},
        EditCase{"other_and_entry", u"other\0tolvanic_win\0\0"s, u"other\0tolvanic_win\0\0"s,
                 u"other\0\0"s},
        EditCase{"entry_alone", u"tolvanic_win\0\0"s, u"tolvanic_win\0\0"s, u"\0"s},
        // Other packages' names in any script keep every unit.
        EditCase{"non_latin", u"scecli\0пакет\0\0"s, u"scecli\0пакет\0tolvanic_win\0\0"s,
                 u"scecli\0пакет\0\0"s},
        EditCase{"non_latin_around", u"пакет\0tolvanic_win\0\U0001F511\0\0"s,
                 u"пакет\0tolvanic_win\0\U0001F511\0\0"s, u"пакет\0\U0001F511\0\0"s},
        // An empty list, and a value of no bytes at all: both get the entry and the closing NUL.
        EditCase{"empty_list", u"\0"s, u"tolvanic_win\0\0"s, u"\0"s},
        EditCase{"no_bytes", u""s, u"tolvanic_win\0\0"s, u""s},
        // The security authority matches names whatever their case: so does enlister. An entry
        // in other letters is the package's: kept by an installation, removed by a removal.
        EditCase{"capitals", u"TOLVANIC_WIN\0\0"s, u"TOLVANIC_WIN\0\0"s, u"\0"s},
        EditCase{"mixed_case", u"a\0Tolvanic_Win\0b\0\0"s, u"a\0Tolvanic_Win\0b\0\0"s, u"a\0b\0\0"s},
        // Only ASCII letters fold: a dotless i, a full-width letter, or a unit whose low byte is
        // a capital's is another package's name.
        EditCase{"capital_high_byte", u"TOLVANIC_WI\u014E\0\0"s, u"TOLVANIC_WI\u014E\0tolvanic_win\0\0"s,
                 u"TOLVANIC_WI\u014E\0\0"s},
        EditCase{"dotless_i", u"tolvan\u0131c_win\0\0"s, u"tolvan\u0131c_win\0tolvanic_win\0\0"s,
                 u"tolvan\u0131c_win\0\0"s},
        EditCase{"full_width", u"\uFF54olvanic_win\0\0"s, u"\uFF54olvanic_win\0tolvanic_win\0\0"s,
                 u"\uFF54olvanic_win\0\0"s},
        // Not a letter: '_' and its neighbour under a case fold of the whole byte.
        EditCase{"not_a_letter", u"tolvanic\x7Fwin\0\0"s, u"tolvanic\x7Fwin\0tolvanic_win\0\0"s,
                 u"tolvanic\x7Fwin\0\0"s},
        EditCase{"longer_name", u"tolvanic_win2\0\0"s, u"tolvanic_win2\0tolvanic_win\0\0"s,
                 u"tolvanic_win2\0\0"s},
        EditCase{"name_inside", u"xtolvanic_win\0\0"s, u"xtolvanic_win\0tolvanic_win\0\0"s,
                 u"xtolvanic_win\0\0"s},
        EditCase{"shorter_name", u"tolvanic_wi\0\0"s, u"tolvanic_wi\0tolvanic_win\0\0"s,
                 u"tolvanic_wi\0\0"s},
        // A unit whose low byte matches is another character.
        EditCase{"high_byte", u"tolvanic_wi\u016E\0\0"s, u"tolvanic_wi\u016E\0tolvanic_win\0\0"s,
                 u"tolvanic_wi\u016E\0\0"s},
        // Removal takes every entry, in any case, and keeps the others' units in their order.
        EditCase{"twice", u"tolvanic_win\0other\0tolvanic_win\0\0"s,
                 u"tolvanic_win\0other\0tolvanic_win\0\0"s, u"other\0\0"s},
        EditCase{"three_cases", u"TOLVANIC_WIN\0a\0tolvanic_win\0tolvanic_WIN\0b\0\0"s,
                 u"TOLVANIC_WIN\0a\0tolvanic_win\0tolvanic_WIN\0b\0\0"s, u"a\0b\0\0"s},
        EditCase{"adjacent_and_open_at_end", u"tolvanic_win\0Tolvanic_win\0x\0TOLVANIC_win"s,
                 u"tolvanic_win\0Tolvanic_win\0x\0TOLVANIC_win"s, u"x\0"s},
        EditCase{"between", u"a\0tolvanic_win\0b\0\0"s, u"a\0tolvanic_win\0b\0\0"s, u"a\0b\0\0"s},
        // Malformed values: no closing NUL, or a last text without its NUL. Every other entry
        // stays as it was; an appended entry comes after a NUL that ends the last text.
        EditCase{"no_closing_nul", u"other\0"s, u"other\0tolvanic_win\0\0"s, u"other\0"s},
        EditCase{"last_text_open", u"other"s, u"other\0tolvanic_win\0\0"s, u"other"s},
        EditCase{"entry_without_closing_nul", u"other\0tolvanic_win\0"s,
                 u"other\0tolvanic_win\0"s, u"other\0"s},
        EditCase{"entry_open_at_end", u"other\0tolvanic_win"s, u"other\0tolvanic_win"s,
                 u"other\0"s},
        EditCase{"entry_open_alone", u"tolvanic_win"s, u"tolvanic_win"s, u""s},
        EditCase{"entry_cut_short", u"other\0tolvanic_wi"s,
                 u"other\0tolvanic_wi\0tolvanic_win\0\0"s, u"other\0tolvanic_wi"s},
        // Texts after an empty one are walked too.
        EditCase{"after_empty_text", u"a\0\0tolvanic_win\0\0"s, u"a\0\0tolvanic_win\0\0"s,
                 u"a\0\0\0"s}),
    [](const testing::TestParamInfo<EditCase> &row) { return std::string(row.param.what); });

TEST(AddPackage, InstallingTwiceLeavesOneEntry) {
    const std::u16string once = installed(u"other\0\0"s);
    EXPECT_EQ(shown(installed(once)), shown(once));
}

// The append needs 13 units beyond the value: a value of 243 units is the longest that fits
// the buffer of 256, and longer ones are left as they are, never written past the buffer.
TEST(AddPackage, FitsTheBufferOrChangesNothing) {
    for (std::size_t length = 230; length <= value_buffer_units; ++length) {
        const std::u16string before = std::u16string(length - 2, u'p') + u"\0\0"s;
        const std::u16string after = installed(before);
        if (length <= 243) {
            EXPECT_EQ(after, before.substr(0, length - 1) + entry + u"\0"s) << length;
        } else {
            EXPECT_EQ(after, before) << length;
        }
    }
    // A value that lacks its NULs needs one or two units more.
    EXPECT_EQ(installed(std::u16string(241, u'p')).size(), 256u);
    EXPECT_EQ(installed(std::u16string(242, u'p')), std::u16string(242, u'p'));
    EXPECT_EQ(installed(std::u16string(241, u'p') + u"\0"s).size(), 256u);
    EXPECT_EQ(installed(std::u16string(242, u'p') + u"\0"s), std::u16string(242, u'p') + u"\0"s);
}

TEST(FindPackage, ReadsNothingPastTheLength) {
    // The units behind the length would complete the entry; they are not part of the value.
    const std::u16string memory = u"other\0tolvanic_win\0\0"s;
    for (std::size_t length = 0; length < 18; ++length)
        EXPECT_FALSE(find_package(exact(memory).data(), length)) << length;
    EXPECT_EQ(find_package(exact(memory.substr(0, 18)).data(), 18), 6u);
    EXPECT_FALSE(find_package(nullptr, 0));
}

// The value's bytes: whole units edited, an odd last byte kept behind them, any alignment.
std::string edited(const std::string &before, Edit edit, std::size_t capacity = value_buffer_size,
                   std::size_t offset = 0) {
    std::vector<unsigned char> memory(offset + std::max(capacity, before.size()), 0x5A);
    std::copy(before.begin(), before.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
    const std::vector<unsigned char> original = memory;
    unsigned char *bytes = memory.data() + offset;
    const std::optional<std::size_t> length = edit_value(bytes, capacity, before.size(), edit);
    if (!length) {
        EXPECT_EQ(memory, original) << "bytes touched although nothing changed";
        return before;
    }
    EXPECT_LE(*length, capacity);
    return std::string(reinterpret_cast<const char *>(bytes), *length);
}

TEST(EditValue, KeepsAnOddLastByteAndEveryOtherByte) {
    struct Case {
        const char *what;
        std::string before;
        std::string after_add;
        std::string after_remove;
    };
    const std::string odd = "\x41"s;
    const Case cases[] = {
        {"list", wide("other\0\0"s), wide("other\0tolvanic_win\0\0"s), wide("other\0\0"s)},
        {"odd_byte", wide("other\0\0"s) + odd, wide("other\0tolvanic_win\0\0"s) + odd,
         wide("other\0\0"s) + odd},
        {"odd_byte_entry", wide("tolvanic_win\0other\0\0"s) + "\0"s,
         wide("tolvanic_win\0other\0\0"s) + "\0"s, wide("other\0\0"s) + "\0"s},
        {"one_byte", odd, wide("tolvanic_win\0\0"s) + odd, odd},
        {"non_latin", utf16(u"scecli\0пакет\0\0"s), utf16(u"scecli\0пакет\0tolvanic_win\0\0"s),
         utf16(u"scecli\0пакет\0\0"s)},
        {"empty", ""s, wide("tolvanic_win\0\0"s), ""s},
    };
    for (const Case &c : cases) {
        for (std::size_t offset : {0u, 1u}) {
            EXPECT_EQ(shown(edited(c.before, Edit::add, value_buffer_size, offset)), shown(c.after_add))
                << c.what << ' ' << offset;
            EXPECT_EQ(shown(edited(c.before, Edit::remove, value_buffer_size, offset)),
                      shown(c.after_remove))
                << c.what << ' ' << offset;
        }
        EXPECT_EQ(value_names_package(reinterpret_cast<const unsigned char *>(c.after_add.data()),
                                      c.after_add.size()),
                  true)
            << c.what;
    }
}

TEST(EditValue, ResultNeverExceedsTheCapacity) {
    // 243 units fit with the entry in 512 bytes; with an odd byte, the unit part has 255 units.
    const std::string fits = wide(std::string(241, 'p') + "\0\0"s);
    EXPECT_EQ(edited(fits, Edit::add).size(), value_buffer_size);
    EXPECT_EQ(edited(fits + "\x01"s, Edit::add), fits + "\x01"s);
    const std::string shorter = wide(std::string(240, 'p') + "\0\0"s) + "\x01"s;
    EXPECT_EQ(edited(shorter, Edit::add).size(), value_buffer_size - 1);
    // A length beyond the capacity is never read.
    EXPECT_EQ(edited(fits, Edit::add, fits.size() - 1), fits);
}

// Random values of texts near the package name, NULs and other units: every change keeps the
// other units as they were, and nothing is read or written outside the value and the buffer.
TEST(EditPackages, RandomValuesKeepTheirOtherEntries) {
    std::mt19937 random(20261222);
    const std::u16string pieces[] = {u"tolvanic_win"s, u"tolvanic_wi"s, u"olvanic_win"s,
                                     u"TOLVANIC_WIN"s, u"Tolvanic_Win"s, u"\0"s, u"\0\0"s, u"scecli"s, u"x"s,
                                     u"\u00E9\uFFFF"s, u"пакет"s, u"\U0001F511"s};
    for (int round = 0; round < 20000; ++round) {
        std::u16string value;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count && value.size() < 300; ++i)
            value += pieces[random() % std::size(pieces)];
        if (value.size() > value_buffer_units)
            value.resize(random() % (value_buffer_units + 1));

        const std::optional<std::size_t> at = find_package(exact(value).data(), value.size());
        const std::u16string added = installed(value);
        const std::u16string removed = uninstalled(value);
        if (at) {
            EXPECT_EQ(added, value);
            // Each entry out in turn, its NUL with it (a last one may have none).
            std::u16string rest = value;
            while (const std::optional<std::size_t> next = find_package(rest.data(), rest.size()))
                rest.erase(*next, std::min(entry.size(), rest.size() - *next));
            EXPECT_EQ(shown(removed), shown(rest)) << shown(value);
            EXPECT_FALSE(find_package(removed.data(), removed.size())) << shown(value);
        } else {
            EXPECT_EQ(removed, value);
            // The value's units, less a closing NUL, then the entry and a closing NUL; or no
            // change at all when that does not fit the buffer.
            std::u16string kept = value;
            if (kept.size() >= 2 && kept.ends_with(u"\0\0"s))
                kept.pop_back();
            else if (kept == u"\0"s)
                kept.clear();
            else if (!kept.empty() && kept.back() != u'\0')
                kept += u'\0';
            const std::u16string expected = kept + entry + u"\0"s;
            EXPECT_EQ(shown(added), shown(expected.size() <= value_buffer_units ? expected : value));
        }
        // The same edits on the bytes, with an odd byte behind them or without.
        const std::string bytes = utf16(value);
        EXPECT_EQ(edited(bytes, Edit::add), utf16(added));
        EXPECT_EQ(edited(bytes, Edit::remove), utf16(removed));
    }
}

}  // namespace
