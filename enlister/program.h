// What one run of enlister does with its command word, and the exit code that tells whether
// it was done.
#pragma once

#include "enlister/system.h"

constexpr char lsa_key_path[] = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
constexpr char packages_value_name[] = "Notification Packages";

constexpr char restart_text[] =
    "To complete the configuration a restart is required.\nDo you want to restart now?";
constexpr char restart_caption[] = "Restart is required";
constexpr char shutdown_privilege[] = "SeShutdownPrivilege";
constexpr unsigned long restart_timeout_seconds = 3;
// Planned, application, installation.
constexpr unsigned long restart_reason = 0x80040002;

// Exit codes. 0: the change asked for was made and the value read back says so, or it was not
// needed (the package was already in the list, or not in it, in any case of its letters; the
// restart question was answered No). Any other: it could not be made, and nothing was changed,
// except for 8, where a write was made that the value read back does not show.
enum ExitCode : int {
    exit_done = 0,
    exit_unknown_word = 1,    // the command word is none of the four
    exit_key_not_opened = 2,  // the security authority's key cannot be opened (not an administrator?)
    exit_not_read = 3,        // the value cannot be read, or is longer than enlister reads
    exit_not_a_list = 4,      // the value is not a multi-string: it is left as it is
    exit_no_room = 5,         // the entry would make the value longer than enlister reads
    exit_not_written = 6,     // writing the value failed
    exit_no_restart = 7,      // the restart could not be started
    exit_not_confirmed = 8,   // written, but the value read back does not say what was asked
};

// Runs the command that `word` names and returns its exit code; what failed is also told
// through System::report.
int run_enlister(System &system, const char *word);
