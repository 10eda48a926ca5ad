// The account seam: the fake that the dialog tests stand on, and on Windows the real
// code page conversions.
#include "platform/accounts_fake.h"
#ifdef _WIN32
#include "platform/accounts_win32.h"
#endif

#include <gtest/gtest.h>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using platform::FakeAccounts;
using platform::WideChar;
using platform::WideString;
using platform::utf8_to_wide;

TEST(FakeAccounts, ServesPortionsByResumeHandleAndTracksBuffers) {
    FakeAccounts fake;
    fake.portions = {{{{utf8_to_wide("a")}, {utf8_to_wide("b")}}, platform::error_more_data},
                     {{{utf8_to_wide("c"), platform::uf_workstation_trust_account}}, 5}};
    std::uint32_t resume = 0, read = 0, total = 0;
    unsigned char *buffer = nullptr;
    EXPECT_EQ(fake.net_user_enum(nullptr, 1, 0, &buffer, platform::max_preferred_length, &read,
                                 &total, &resume),
              platform::error_more_data);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(resume, 1u);
    const auto *users = reinterpret_cast<const platform::UserInfo1 *>(buffer);
    EXPECT_EQ(WideString(users[1].usri1_name), utf8_to_wide("b"));
    EXPECT_EQ(users[1].usri1_flags, platform::uf_normal_account);
    unsigned char *second = nullptr;
    EXPECT_EQ(fake.net_user_enum(nullptr, 1, 0, &second, 0, &read, &total, &resume), 5u);
    EXPECT_EQ(resume, 0u);
    EXPECT_EQ(fake.buffers_outstanding(), 2u);
    fake.net_api_buffer_free(buffer);
    fake.net_api_buffer_free(second);
    fake.net_api_buffer_free(second);  // twice: recorded as a bad release
    EXPECT_EQ(fake.buffers_outstanding(), 0u);
    EXPECT_EQ(fake.bad_frees.size(), 1u);
    EXPECT_FALSE(fake.enum_calls[0].server.has_value());
}

TEST(FakeAccounts, RecordsThePasswordSetAndAnswersInOrder) {
    FakeAccounts fake;
    fake.set_info_results = {2245};
    WideString password = utf8_to_wide("pässword");
    platform::UserInfo1003 info{password.data()};
    const auto *record = reinterpret_cast<const unsigned char *>(&info);
    WideString user = utf8_to_wide("alice");
    EXPECT_EQ(fake.net_user_set_info(nullptr, user.c_str(), 1003, record, nullptr), 2245u);
    EXPECT_EQ(fake.net_user_set_info(nullptr, user.c_str(), 1003, record, nullptr), 0u);
    ASSERT_EQ(fake.set_info_calls.size(), 2u);
    EXPECT_EQ(fake.set_info_calls[0].password, password);
    EXPECT_EQ(fake.set_info_calls[0].password_buffer, password.data());
    EXPECT_EQ(fake.set_info_calls[0].user, user);
}

// The conversions every implementation must give for Windows-1252.
void expect_cp1252_conversions(platform::Accounts &a) {
    WideChar wide[8];
    ASSERT_TRUE(a.ansi_to_wide("\x80\xE9z", 3, wide, 8));
    EXPECT_EQ(WideString(wide), utf8_to_wide("€éz"));
    ASSERT_TRUE(a.ansi_to_wide("abcdefghij", 10, wide, 8));  // cut at 7
    EXPECT_EQ(WideString(wide), utf8_to_wide("abcdefg"));
    ASSERT_TRUE(a.ansi_to_wide("abc", 0, wide, 8));
    EXPECT_EQ(wide[0], 0);

    char out[8];
    bool lossy = true;
    ASSERT_TRUE(a.wide_to_ansi(utf8_to_wide("Jörg€").c_str(), out, sizeof out, &lossy));
    EXPECT_STREQ(out, "J\xF6rg\x80");
    EXPECT_FALSE(lossy);
    // No best fit: "Ł" must not become "L".
    ASSERT_TRUE(a.wide_to_ansi(utf8_to_wide("Łukasz").c_str(), out, sizeof out, &lossy));
    EXPECT_STREQ(out, "?ukasz");
    EXPECT_TRUE(lossy);
    ASSERT_TRUE(a.wide_to_ansi(utf8_to_wide("a😀b").c_str(), out, sizeof out, &lossy));
    EXPECT_STREQ(out, "a??b");  // one mark per code unit
    ASSERT_TRUE(a.wide_to_ansi(utf8_to_wide("0123456789").c_str(), out, sizeof out, nullptr));
    EXPECT_STREQ(out, "0123456");

    // Letter case as names are compared: ASCII, Latin-1 and Latin Extended-A.
    WideString letters = utf8_to_wide("AbZÀÖØÞ×ŁĄŹŸß1AB");
    a.lower_case(letters.data(), letters.size() - 2);  // the last two stay as they are
    EXPECT_EQ(letters, utf8_to_wide("abzàöøþ×łąźÿß1AB"));
}

TEST(FakeAccounts, ConvertsWithWindows1252) {
    FakeAccounts fake;
    expect_cp1252_conversions(fake);
    fake.invalid_ansi_bytes = {0x81};
    WideChar wide[8] = {'x', 0};
    EXPECT_FALSE(fake.ansi_to_wide("a\x81", 2, wide, 8));
    EXPECT_EQ(wide[0], 0);
}

#ifdef _WIN32
TEST(Win32Accounts, ConvertsWithTheAnsiCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP();
    expect_cp1252_conversions(platform::accounts());
}

// A system whose ANSI code page is UTF-8 takes every name and password as it is.
TEST(Win32Accounts, ConvertsWhenTheAnsiCodePageIsUtf8) {
    char out[16];
    bool lossy = true;
    ASSERT_TRUE(platform::wide_to_code_page(CP_UTF8, utf8_to_wide("Łukasz€").c_str(), out,
                                            sizeof out, &lossy));
    EXPECT_STREQ(out, "Łukasz€");
    EXPECT_FALSE(lossy);
    // Cut where the whole of a character no longer fits, never inside it.
    ASSERT_TRUE(platform::wide_to_code_page(CP_UTF8, utf8_to_wide("abcdefghijkl€").c_str(), out,
                                            14, &lossy));
    EXPECT_STREQ(out, "abcdefghijkl");
    ASSERT_TRUE(platform::wide_to_code_page(CP_UTF8, utf8_to_wide("a😀b").c_str(), out,
                                            sizeof out, nullptr));
    EXPECT_STREQ(out, "a😀b");
    // A broken surrogate pair is no text: it fails rather than become another one.
    const WideChar broken[] = {'a', 0xD83D, 'b', 0};
    EXPECT_FALSE(platform::wide_to_code_page(CP_UTF8, broken, out, sizeof out, &lossy));
}
#endif

}  // namespace
