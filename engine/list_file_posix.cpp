/*
 * Reads a file's identity, size and times through fstat on the open descriptor, so the stamp
 * describes the file being read even if its path now names another. Times and clock share one
 * unit, nanoseconds, and can be compared directly.
 */
#include "engine/list_file.h"

#include <sys/stat.h>
#include <time.h>

namespace {

std::int64_t nanoseconds(const timespec &t) {
    // Widened before multiplying, so that a 32-bit time_t cannot overflow.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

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
    // Reached where the coarse clock is not defined or its reading failed.
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

std::int64_t list_file_ticks_per_second() { return 1000000000; }
