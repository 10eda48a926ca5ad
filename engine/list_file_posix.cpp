#include "engine/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

std::int64_t nanoseconds(const timespec &t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// Non-blocking, so that opening a FIFO without a writer returns at once; the type is then
// read from the open descriptor, so the file checked is the file read.
std::FILE *open_list_file(const char *path) {
    if (path == nullptr)
        return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return nullptr;
    }
    std::FILE *file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}

bool read_list_file_stamp(std::FILE *file, ListFileStamp *stamp) {
    struct stat status;
    if (file == nullptr || fstat(fileno(file), &status) != 0)
        return false;
    stamp->device = static_cast<std::uint64_t>(status.st_dev);
    stamp->index = static_cast<std::uint64_t>(status.st_ino);
    stamp->size = static_cast<std::uint64_t>(status.st_size);
#ifdef __APPLE__
    stamp->write_time = nanoseconds(status.st_mtimespec);
    stamp->change_time = nanoseconds(status.st_ctimespec);
#else
    stamp->write_time = nanoseconds(status.st_mtim);
    stamp->change_time = nanoseconds(status.st_ctim);
#endif
    return true;
}

// File times come from the kernel's coarse clock: a file changed after this reading cannot
// carry an earlier time.
std::int64_t list_file_clock() {
    timespec now{};
#ifdef CLOCK_REALTIME_COARSE
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0)
        return nanoseconds(now);
#endif
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

std::int64_t list_file_ticks_per_second() { return 1000000000; }
