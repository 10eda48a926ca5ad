// Positions in an open file as 64-bit offsets on every platform, for files over 4 GiB.
#pragma once

#include <cstdint>
#include <cstdio>

// As fseek; true on success.
bool seek_to(std::FILE *file, std::int64_t offset, int whence);
// As ftell; -1 on failure.
std::int64_t tell_position(std::FILE *file);
