/*
 * Moves and reads file positions as 64-bit offsets, through the _fseeki64 family on Windows and
 * fseeko and ftello elsewhere.
 */
#include "engine/file_position.h"

#ifdef _WIN32

bool seek_to(std::FILE *file, std::int64_t offset, int whence) {
    return _fseeki64(file, offset, whence) == 0;
}

std::int64_t tell_position(std::FILE *file) { return _ftelli64(file); }

#else

#include <sys/types.h>

// With a narrower off_t the cast in seek_to could cut large offsets.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");

bool seek_to(std::FILE *file, std::int64_t offset, int whence) {
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t tell_position(std::FILE *file) { return ftello(file); }

#endif
