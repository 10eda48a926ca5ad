/*
 * Implements the seek and tell functions with the C runtime's 64-bit calls.
 */
#include "engine/file_position.h"

bool seek_to(std::FILE *file, std::int64_t offset, int whence) {
    return _fseeki64(file, offset, whence) == 0;
}

std::int64_t tell_position(std::FILE *file) { return _ftelli64(file); }
