#include "builder/input_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

bool input_file_extent(std::FILE *stream, std::uint64_t &position, std::uint64_t &size) {
    const int descriptor = ::fileno(stream);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const off_t at = ::lseek(descriptor, 0, SEEK_CUR);
    // A stream that read ahead holds bytes that the file's position has passed.
    if (at < 0 || ::ftello(stream) != at || at > status.st_size)
        return false;
    position = std::uint64_t(at);
    size = std::uint64_t(status.st_size);
    return true;
}

bool read_input_at(std::FILE *stream, std::uint64_t offset, void *data, std::size_t size) {
    const int descriptor = ::fileno(stream);
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, bytes, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}
