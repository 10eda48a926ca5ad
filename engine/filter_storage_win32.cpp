#include <windows.h>

#include "engine/filter_storage.h"

namespace {

// The stamp of an open disk file; false for anything else (a pipe, a device, a folder).
bool stamp_of(HANDLE handle, ListFileStamp *stamp) {
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
           read_native_file_stamp(reinterpret_cast<std::intptr_t>(handle), stamp);
}

// Opens `path` for `access` without waiting on a folder or a busy pipe.
HANDLE open_path(const char *path, DWORD access, DWORD share, DWORD flags) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return INVALID_HANDLE_VALUE;
    return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

}  // namespace

bool FilterStorage::open(const char *path) noexcept {
    close();
    if (path == nullptr)
        return false;
    // Shared for reading and deletion only: `filter build` can put a new file in this one's
    // place, but nothing rewrites the held one in place.
    HANDLE handle = open_path(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ListFileStamp stamp;
    if (!stamp_of(handle, &stamp)) {
        CloseHandle(handle);
        return false;
    }
    handle_ = handle;
    size_ = stamp.size;
    stamp_ = stamp;
    open_ = true;
    return true;
}

void FilterStorage::close() noexcept {
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    size_ = 0;
    open_ = false;
}

bool FilterStorage::read(std::uint64_t offset, void *buffer, std::size_t count) const noexcept {
    if (handle_ == nullptr || offset > size_ || count > size_ - offset)
        return false;
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (count > 0) {
        // A read at a position of its own: threads reading at once do not move each other's.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD asked = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), bytes, asked, &got, &at) || got == 0)
            return false;
        bytes += got;
        offset += got;
        count -= got;
    }
    return true;
}

void FilterStorage::prefetch(std::uint64_t) const noexcept {}

std::size_t FilterStorage::begin_load() noexcept { return 0; }
void FilterStorage::load_piece(std::size_t) noexcept {}
void FilterStorage::end_load() noexcept {}
