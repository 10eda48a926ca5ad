// Reading an input stream at positions, where it is a regular file: then several threads can
// read its parts at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Whether `stream` is a regular file that can be read at positions, with nothing of it read
// through the stream yet beyond `position` (where its reading stands) and `size` its length.
// False for pipes, terminals and the like, and where the system has no positional reads.
bool input_file_extent(std::FILE *stream, std::uint64_t &position, std::uint64_t &size);
// Reads exactly `size` bytes at `offset` of the stream's file, safely from several threads at
// once; false when they cannot all be read (an error, or the file became shorter).
bool read_input_at(std::FILE *stream, std::uint64_t offset, void *data, std::size_t size);
