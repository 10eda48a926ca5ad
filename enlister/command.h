// enlister's command word: the whole rest of the command line, compared byte for byte.
#pragma once

enum class Command { install, uninstall, rollback, commit, none };

// The rest of `command_line` after the program name (which may be quoted) and the blanks that
// follow it.
const char *command_word(const char *command_line);

// The command that `word` names exactly, case and all; anything else is Command::none.
Command parse_command(const char *word);
