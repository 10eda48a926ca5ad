/*
 * Hides typing by switching off the console's echo mode around the shared byte loop. The file-wide
 * handle doubles as the flag that tells the hook there is a mode to put back.
 */
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "tools/console.h"
#include "tools/fatal_signal.h"

namespace {

HANDLE hidden_console = nullptr;
DWORD saved_mode = 0;

// Closing the console or Ctrl-C while echo is off must not leave it blind.
void restore_console() {
    if (hidden_console != nullptr)
        SetConsoleMode(hidden_console, saved_mode);
}

}  // namespace

void binary_stdin() { _setmode(_fileno(stdin), _O_BINARY); }

bool stdin_is_terminal() {
    DWORD mode;
    // Succeeds only for a console handle, so redirected input from a file or pipe gives false.
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool read_hidden_line(const char *question, const std::function<void(unsigned char)> &byte) {
    std::fputs(question, stderr);
    std::fflush(stderr);
    HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(console, &mode);
    saved_mode = mode;
    on_fatal_signal(restore_console);
    // Set after saved_mode, because a non-null handle lets restore_console use that mode at once.
    hidden_console = console;
    SetConsoleMode(console, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    const bool any = read_line_bytes(
        [console](unsigned char &read_byte) {
            DWORD got = 0;
            return ReadFile(console, &read_byte, 1, &got, nullptr) && got == 1;
        },
        byte);
    SetConsoleMode(console, mode);
    hidden_console = nullptr;
    // With echo off the Enter key shows nothing, so the line is ended here.
    std::fputs("\n", stderr);
    return any;
}
