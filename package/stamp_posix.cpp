/*
 * Fills a FileStamp from one stat call, so the file is never opened. On failure present is not set
 * and error holds the reason.
 */
#include "package/stamp.h"

#include <cerrno>
#include <sys/stat.h>

namespace package {

FileStamp read_file_stamp(const char *path) noexcept {
    FileStamp stamp;
    struct stat status;
    // The null test comes first, so stat is never given a null path; errno is read before another
    // call can change it.
    if (path == nullptr || stat(path, &status) != 0) {
        stamp.error = path == nullptr ? static_cast<std::uint32_t>(ENOENT)
                                      : static_cast<std::uint32_t>(errno);
        return stamp;
    }
    // Joins both parts into one count: 2 s and 5 ns give 2000000005.
    auto nanoseconds = [](const timespec &t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    stamp.present = true;
    stamp.volume = static_cast<std::uint64_t>(status.st_dev);
    stamp.index = static_cast<std::uint64_t>(status.st_ino);
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.write_time = nanoseconds(status.st_mtim);
    stamp.change_time = nanoseconds(status.st_ctim);
    return stamp;
}

}  // namespace package
