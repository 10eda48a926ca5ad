/*
 * Opens a path as a stdio stream only if it is a regular file, tested by name before the open and
 * by descriptor after it.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/regular_file.h"

FileOpening open_regular_file(const char *path, FileUse use, std::FILE **file) {
    *file = nullptr;
    struct stat status;
    if (::stat(path, &status) != 0)
        return FileOpening::failed;
    if (!S_ISREG(status.st_mode))
        return FileOpening::not_regular;
    // Not blocking on the open either: the path may have become a FIFO since it was looked at.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return FileOpening::failed;
    if (::fstat(descriptor, &status) != 0) {
        // close may change errno, which tells the caller why.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return FileOpening::failed;
    }
    // This test covers the file actually opened; the path could be replaced after stat.
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return FileOpening::not_regular;
    }
    // Non-blocking mode served the open alone; the stream gets a blocking descriptor.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return FileOpening::failed;
    }
    if (use == FileUse::random_access)
        posix_fadvise(descriptor, 0, 0, POSIX_FADV_RANDOM);
    *file = ::fdopen(descriptor, use == FileUse::text ? "r" : "rb");
    // Until fdopen succeeds the descriptor must be closed here; afterwards fclose does it.
    if (*file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return FileOpening::failed;
    }
    return FileOpening::opened;
}
