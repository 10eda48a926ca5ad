/*
 * Skips the program name in a raw command line and matches what is left against a fixed table; the
 * word is a pointer into the caller's string, not a copy.
 */
#include "enlister/command.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

const char *command_word(const char *command_line) {
    const char *p = command_line;
    // The program name runs to the first blank outside double quotes.
    bool quoted = false;
    // In "C:\My Dir\x.exe" /Commit the quoted blank stays in the name; an unclosed quote runs to
    // the NUL and leaves an empty word.
    while (*p != '\0' && (quoted || !is_blank(*p))) {
        if (*p == '"')
            quoted = !quoted;
        ++p;
    }
    while (is_blank(*p))
        ++p;
    return p;
}

Command parse_command(const char *word) {
    struct Entry {
        const char *word;
        Command command;
    };
    static constexpr Entry words[] = {
        {"/Install", Command::install},
        {"/Uninstall", Command::uninstall},
        {"/Rollback", Command::rollback},
        {"/Commit", Command::commit},
    };
    // The word is never trimmed at its end, so "/Commit " with a trailing blank gives
    // Command::none.
    for (const Entry &entry : words)
        if (std::strcmp(word, entry.word) == 0)
            return entry.command;
    return Command::none;
}
