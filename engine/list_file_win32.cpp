/*
 * Builds file stamps from Windows file handles and reads the system time in the same 100 ns units.
 * A FILE and a path are both turned into a handle first, and read_native_file_stamp fills the
 * stamp from it, so stamps from either route compare equal for an unchanged file.
 */
#include "engine/list_file.h"

#include <io.h>
#include <windows.h>

namespace {

std::int64_t ticks(const FILETIME &t) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

}  // namespace

// The change time (FileBasicInfo) changes with any write or rename, also when a program puts
// the old write time back.
bool read_native_file_stamp(std::intptr_t native, ListFileStamp *stamp) {
    HANDLE handle = reinterpret_cast<HANDLE>(native);
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    // Both queries must succeed before the first field is written, so a failure leaves `stamp` as
    // it was.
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

bool read_list_file_stamp(std::FILE *file, ListFileStamp *stamp) {
    // The handle still belongs to `file` and must not be closed here.
    return file != nullptr && read_native_file_stamp(_get_osfhandle(_fileno(file)), stamp);
}

bool read_path_stamp(const char *path, ListFileStamp *stamp) {
    if (path == nullptr)
        return false;
    const DWORD attributes = GetFileAttributesA(path);
    // A failed attribute query does not decide anything; the open below does.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // Only the attributes are asked for: no reader or writer is kept out while this looks.
    HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // The result is kept so that the handle is closed on success and failure alike.
    const bool told = GetFileType(handle) == FILE_TYPE_DISK &&
                      read_native_file_stamp(reinterpret_cast<std::intptr_t>(handle), stamp);
    CloseHandle(handle);
    return told;
}

std::int64_t list_file_clock() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ticks(now);
}

std::int64_t list_file_ticks_per_second() { return 10000000; }
