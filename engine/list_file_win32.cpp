#include "engine/list_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

std::int64_t ticks(const FILETIME &t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

}  // namespace

// Only disk files: a pipe, a console or another device is refused. Sharing read, write and
// delete lets other programs go on writing or replacing the file while it is read.
std::FILE *open_list_file(const char *path) {
    if (path == nullptr)
        return nullptr;
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "rb");
    if (file == nullptr)
        _close(fd);
    return file;
}

// The change time (FileBasicInfo) changes with any write or rename, also when a program puts
// the old write time back.
bool read_list_file_stamp(std::FILE *file, ListFileStamp *stamp) {
    if (file == nullptr)
        return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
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
