// What tells a list file's versions apart: a stamp of identity, size and times, read from the
// open file (opened with open_regular_file), and the clock that file times are set by.
#pragma once

#include <cstdint>
#include <cstdio>

// What identifies a list file's contents without reading them: a file replaced, rewritten,
// truncated or extended differs in its identity, size or one of its times.
struct ListFileStamp {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t write_time = 0;   // nanoseconds since 1970 (Windows: 100 ns since 1601)
    std::int64_t change_time = 0;  // status change time, in the same units
    bool operator==(const ListFileStamp &) const = default;
};

// The stamp of an open list file; false when the system cannot tell it.
bool read_list_file_stamp(std::FILE *file, ListFileStamp *stamp);
// The same for a file open as the system's own descriptor (POSIX) or handle (Windows).
bool read_native_file_stamp(std::intptr_t native, ListFileStamp *stamp);
// The stamp of the file that `path` names now; false when there is none or it cannot be told.
bool read_path_stamp(const char *path, ListFileStamp *stamp);

// The system's wall clock as it stamps files, in the units of ListFileStamp's times.
std::int64_t list_file_clock();

// Units of ListFileStamp's times in one second.
std::int64_t list_file_ticks_per_second();
