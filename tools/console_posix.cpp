/*
 * Hides typing by clearing the terminal's echo flag around the shared byte loop. The saved
 * settings and their flag are file-wide because the signal hook takes no arguments.
 */
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "tools/console.h"
#include "tools/fatal_signal.h"

namespace {

termios saved_terminal;
volatile std::sig_atomic_t echo_off = 0;

// A signal while echo is off must not leave the terminal blind.
void restore_terminal() {
    if (echo_off != 0)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

}  // namespace

void binary_stdin() {}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

bool read_hidden_line(const char *question, const std::function<void(unsigned char)> &byte) {
    std::fputs(question, stderr);
    std::fflush(stderr);
    const bool can_hide = tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
    if (can_hide) {
        termios quiet = saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Still echoes the line feed, so the cursor leaves the prompt's line.
        quiet.c_lflag |= ECHONL;
        on_fatal_signal(restore_terminal);
        // Set once saved_terminal is filled but before echo goes off, so a signal in between finds
        // valid settings to restore.
        echo_off = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool any = read_line_bytes(
        [](unsigned char &read_byte) { return read(STDIN_FILENO, &read_byte, 1) == 1; }, byte);
    if (can_hide) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        echo_off = 0;
    } else {
        // Without terminal settings to change, ECHONL was never set, so the line is ended here.
        std::fputs("\n", stderr);
    }
    return any;
}
