// Ending by a signal that a user or the system sends to stop a program (POSIX: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT; Windows: Ctrl-C, Ctrl-Break, the console closing, log-off,
// shut-down) runs the cleanup hooks first, then ends the program as that signal would.
// A signal that the program was started with ignored stays ignored.
#pragma once

// Adds a hook (at most eight); it must be safe inside a signal handler. The handlers are
// installed on the first call.
void on_fatal_signal(void (*hook)());
