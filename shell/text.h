// Bounded text operations of the dialog programs: they never write past the buffer and cut
// silently at its size.
#pragma once

#include <cstddef>

// Copies source into destination, of `capacity` bytes, cut to capacity - 1 bytes and always
// terminated (when capacity > 0). Returns the length of the result.
std::size_t bounded_copy(char *destination, const char *source, std::size_t capacity);

// Appends source to the text in destination, of `capacity` bytes in all, cut likewise.
// A destination without a terminator inside its capacity is left alone.
std::size_t bounded_append(char *destination, const char *source, std::size_t capacity);
