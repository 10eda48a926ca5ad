/*
 * Builds the stamp from two queries on the handle beneath the open stream, and reads the system
 * clock in the same 100 ns units, so that file times and clock can be compared directly.
 */
#include "engine/list_file.h"

#include <io.h>
#include <windows.h>

namespace {

std::int64_t ticks(const FILETIME &t) {
    // Widened before the shift, since moving a 32-bit value by 32 is undefined.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

}  // namespace

// The change time (FileBasicInfo) changes with any write or rename, also when a program puts
// the old write time back.
bool read_list_file_stamp(std::FILE *file, ListFileStamp *stamp) {
    if (file == nullptr)
        return false;
    // The handle still belongs to the stream and must not be closed here.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    // Two queries are needed: the first gives identity and size but no change time.
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp->device = information.dwVolumeSerialNumber;
    stamp->index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                   information.nFileIndexLow;
    stamp->size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                  information.nFileSizeLow;
    stamp->write_time = ticks(information.ftLastWriteTime);
    stamp->change_time = basic.ChangeTime.QuadPart;
    return true;
}

std::int64_t list_file_clock() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ticks(now);
}

std::int64_t list_file_ticks_per_second() { return 10000000; }
