// The identity of an open file, for the loader's loop detection: two open files with the same
// identity are the same file, whatever paths named them.
#pragma once

#include <cstdint>
#include <cstdio>

struct FileIdentity {
    std::uint64_t device;
    std::uint64_t index;
};

inline bool operator==(const FileIdentity &a, const FileIdentity &b) {
    return a.device == b.device && a.index == b.index;
}

// Reads the identity of `file`. On failure returns false with errno telling why.
bool read_file_identity(std::FILE *file, FileIdentity *identity);
