// Opening the files a policy names. Only a regular file is read: a FIFO or a named pipe would
// hold the reader until a writer comes, a device may never end (/dev/zero) or answer at all,
// and a directory holds no lines. Such a path is refused without waiting on it.
#pragma once

#include <cstdio>

enum class FileOpening {
    opened,
    failed,       // errno says why
    not_regular,  // there, but not a regular file
};

enum class FileUse {
    text,           // read as text (the policy file)
    bytes,          // read byte for byte from start to end (the list files)
    random_access,  // read at a few places (the binary filter)
};

// Opens `path` for reading. *file is the open stream when the result is `opened`, nullptr
// otherwise.
FileOpening open_regular_file(const char *path, FileUse use, std::FILE **file);

// The detail that a reason text gives for a path that is not a regular file.
inline constexpr char not_regular_detail[] = "Not a regular file";
