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
