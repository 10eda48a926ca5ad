// Standard output of the commands. Every write is checked, and so are the final flush and
// close: output that was lost (a full disk, /dev/full, a closed pipe) must never end in a
// success.
#pragma once

#include <cstddef>

// Writes the text; false when the output failed, now or earlier (then there is no use going on).
bool write_output(const char *text, std::size_t length);
bool write_output(const char *text);
bool print_output(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
bool output_failed();

// Flushes standard output now (before standard error speaks, or to show a line at once);
// false as write_output. The system's reason for a failed flush is kept for finish_output:
// a flush left unchecked would lose it, and the close would only say "Input/output error".
bool flush_output();

// Flushes and closes standard output. When that or any write failed, says so on standard
// error and returns the usage exit code; otherwise returns `status`.
int finish_output(int status);
