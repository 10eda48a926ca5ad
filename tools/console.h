// What the commands need of the console or terminal they run on.
#pragma once

#include <functional>

// Standard input read byte for byte: no line-end translation, no stop at Ctrl-Z.
void binary_stdin();
bool stdin_is_terminal();
bool stderr_is_terminal();

// Asks `question` on standard error and reads one line from the terminal without echo,
// handing each byte to `byte` (the line feed ends it and is not passed on). The terminal is
// restored afterwards, and also when a signal ends the program meanwhile. False when nothing
// could be read.
bool read_hidden_line(const char *question, const std::function<void(unsigned char)> &byte);

// The byte loop of read_hidden_line, the same on every platform: hands each byte that
// `read_one` gives (false at the end or on an error) to `byte` until a line feed, which ends
// the line and is not passed on, and wipes its own copy of each. False when nothing was read.
bool read_line_bytes(const std::function<bool(unsigned char &)> &read_one,
                     const std::function<void(unsigned char)> &byte);
