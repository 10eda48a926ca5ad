#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "engine/regular_file.h"

namespace {

void set_errno_from(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        errno = EMFILE;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    default:
        errno = EIO;
        break;
    }
}

}  // namespace

FileOpening open_regular_file(const char *path, FileUse use, std::FILE **file) {
    *file = nullptr;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FileOpening::not_regular;
    // Readers share everything, so that a program replacing the file (Configuration's save, a
    // filter build) is never refused because this one reads it.
    const DWORD hint = use == FileUse::random_access ? FILE_FLAG_RANDOM_ACCESS
                                                     : FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE handle = CreateFileA(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | hint, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Every instance of a named pipe is taken: it is a pipe all the same.
        if (error == ERROR_PIPE_BUSY)
            return FileOpening::not_regular;
        set_errno_from(error);
        return FileOpening::failed;
    }
    // A pipe, a console or a serial port is no disk file; a volume or a disk opened as one
    // has no file information of its own.
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        CloseHandle(handle);
        return FileOpening::not_regular;
    }
    const int mode = _O_RDONLY | (use == FileUse::text ? _O_TEXT : _O_BINARY);
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode);
    if (descriptor < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return FileOpening::failed;
    }
    *file = _fdopen(descriptor, use == FileUse::text ? "r" : "rb");
    if (*file == nullptr) {
        _close(descriptor);
        errno = EMFILE;
        return FileOpening::failed;
    }
    return FileOpening::opened;
}
