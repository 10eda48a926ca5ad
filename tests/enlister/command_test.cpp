/*
 * These tests pin down how a command line becomes a command, in two separate steps. command_word
 * skips the program name and the blanks after it and yields the rest unchanged; parse_command then
 * accepts that rest only if it matches a known word exactly. Because the first step trims and
 * unquotes nothing, a trailing blank or a quoted word reaches the second step and gives
 * Command::none.
 */
#include <gtest/gtest.h>

#include <string>

#include "enlister/command.h"

namespace {

TEST(CommandWord, IsTheRestAfterTheProgramNameAndItsBlanks) {
    struct Case {
        const char *command_line;
        const char *word;
    };
    // Blanks inside quotes belong to the program name, even when the quotes open midway through
    // it. The name ends only at a space or tab outside quotes, so text directly after a closing
    // quote, or after the byte 0xA0, is still part of it and leaves an empty word.
    const Case cases[] = {
        {"enlister.exe /Install", "/Install"},
        {"enlister.exe    /Install", "/Install"},
        {"enlister.exe\t /Install", "/Install"},
        {"\"C:\\Program Files\\Tolvanic\\enlister.exe\" /Install", "/Install"},
        {"C:\\\"Program Files\"\\enlister.exe /Commit", "/Commit"},
        {"\"C:\\Program Files\\enlister.exe\"/Uninstall", ""},
        {"enlister.exe /Install ", "/Install "},
        {"enlister.exe /Install /Commit", "/Install /Commit"},
        {"enlister.exe \"/Install\"", "\"/Install\""},
        {"\xE9nlister.exe\xA0/Install", ""},
        {"\xE9nlister.exe /Install", "/Install"},
        {"enlister.exe", ""},
        {"enlister.exe   ", ""},
        {"\"unclosed quote /Install", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(command_word(c.command_line), c.word) << c.command_line;
}

TEST(ParseCommand, MatchesTheFourWordsExactly) {
    EXPECT_EQ(parse_command("/Install"), Command::install);
    EXPECT_EQ(parse_command("/Uninstall"), Command::uninstall);
    EXPECT_EQ(parse_command("/Rollback"), Command::rollback);
    EXPECT_EQ(parse_command("/Commit"), Command::commit);
    for (const char *word : {"/install", "/INSTALL", "/Install ", " /Install", "/Install\t",
                             "/Install /Commit", "/Installer", "/Instal", "Install", "-Install",
                             "/commit", "/Commit ", "/uninstall", "/rollback", "", "/",
                             "/Install\xE9"})
        EXPECT_EQ(parse_command(word), Command::none) << '"' << word << '"';
    // A matching start is not enough, however long the text that follows.
    const std::string long_word = "/Install" + std::string(40000, 'x');
    EXPECT_EQ(parse_command(long_word.c_str()), Command::none);
}

}  // namespace
