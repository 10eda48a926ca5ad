// Names of temporary files that must not outlive the program: a program's fatal-signal handler
// (or, on Windows, its console-close handler) calls remove_temporaries() before it ends.
#pragma once

namespace fileio {

// Remembers a name; returns its slot, or -1 when it cannot be remembered (too long, or too
// many at once). The name is copied.
int remember_temporary(const char *path);
void forget_temporary(int slot);
// Removes every remembered file. Safe inside a signal handler.
void remove_temporaries();

}  // namespace fileio
