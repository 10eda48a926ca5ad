#include "package/stamp.h"

#include <windows.h>

namespace package {

namespace {
std::uint64_t as_number(const FILETIME &time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
}  // namespace

// Only the attributes are asked for, and every kind of sharing is allowed, so that a writer
// replacing the file is never held up by a look at it.
FileStamp read_file_stamp(const char *path) noexcept {
    FileStamp stamp;
    if (path == nullptr) {
        stamp.error = ERROR_PATH_NOT_FOUND;
        return stamp;
    }
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        stamp.error = GetLastError();
        return stamp;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) {
        stamp.error = GetLastError();
        CloseHandle(file);
        return stamp;
    }
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        stamp.change_time = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    CloseHandle(file);
    stamp.present = true;
    stamp.volume = information.dwVolumeSerialNumber;
    stamp.index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                  information.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                 information.nFileSizeLow;
    stamp.write_time = as_number(information.ftLastWriteTime);
    return stamp;
}

}  // namespace package
