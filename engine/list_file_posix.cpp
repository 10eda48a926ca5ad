/*
 * Builds file stamps from fstat or stat and reads the wall clock in the same unit, nanoseconds, so
 * that clock readings and file times compare directly. Both ways to a stamp end in stamp_of, so a
 * stamp taken from an open file equals one taken from its path while the file is unchanged.
 */
#include "engine/list_file.h"

#include <sys/stat.h>
#include <time.h>

namespace {

std::int64_t nanoseconds(const timespec &t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void stamp_of(const struct stat &status, ListFileStamp *stamp) {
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
}

}  // namespace

bool read_native_file_stamp(std::intptr_t native, ListFileStamp *stamp) {
    struct stat status;
    // Asks the open file itself, so a rename over its path does not alter which file is described.
    if (fstat(static_cast<int>(native), &status) != 0)
        return false;
    stamp_of(status, stamp);
    return true;
}

bool read_list_file_stamp(std::FILE *file, ListFileStamp *stamp) {
    return file != nullptr && read_native_file_stamp(fileno(file), stamp);
}

bool read_path_stamp(const char *path, ListFileStamp *stamp) {
    struct stat status;
    // stat follows symbolic links: the stamp is the target's. On failure `stamp` is left
    // untouched.
    if (path == nullptr || stat(path, &status) != 0)
        return false;
    stamp_of(status, stamp);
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
