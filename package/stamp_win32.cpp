#include "package/stamp.h"

#include <windows.h>

namespace package {

namespace {
std::uint64_t as_number(const FILETIME &time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
}  // namespace

// Asked by name, without a handle of our own: a file that someone holds open cannot be
// replaced by a rename, and this look comes with every password, so it must never be the
// reason that the configuration program fails to write the policy.
FileStamp read_file_stamp(const char *path) noexcept {
    FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path == nullptr || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        stamp.error = path == nullptr ? ERROR_PATH_NOT_FOUND : GetLastError();
        return stamp;
    }
    stamp.present = true;
    stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.write_time = as_number(data.ftLastWriteTime);
    stamp.change_time = as_number(data.ftCreationTime);
    return stamp;
}

}  // namespace package
