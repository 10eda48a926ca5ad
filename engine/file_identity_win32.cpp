#include "engine/file_identity.h"

#include <cerrno>
#include <io.h>
#include <windows.h>

// The C runtime's status query reports device 0 and inode 0 for every disk file, so files are
// told apart by their volume serial number and file index instead.
bool read_file_identity(std::FILE *file, FileIdentity *identity) {
    int descriptor = _fileno(file);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        // A device or a pipe has no file index; its descriptor is unique among the files open
        // at once, and no volume has an all-ones 64-bit serial number.
        identity->device = ~std::uint64_t{0};
        identity->index = static_cast<std::uint64_t>(descriptor);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) {
        switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:
            errno = EACCES;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            errno = ENOMEM;
            break;
        default:
            errno = EIO;
            break;
        }
        return false;
    }
    identity->device = information.dwVolumeSerialNumber;
    identity->index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                      information.nFileIndexLow;
    return true;
}
