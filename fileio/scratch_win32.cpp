/*
 * Keeps scratch data on Windows in a named file that goes away with its handle, so close is all
 * the cleanup it needs. create closes any earlier file and restarts the reserved offsets at 0.
 * Reads and writes loop until the full size is done, each call carrying its own position.
 */
#include <windows.h>

#include "fileio/replace.h"
#include "fileio/scratch.h"
#include "fileio/system_error.h"

namespace fileio {

bool ScratchFile::create(const std::string &folder, std::string &error) {
    close();
    end_ = 0;
    // Numbers from 1000 to 1099 keep these names apart from those of NewFile::create, which uses 0
    // to 99 with the same process id.
    for (unsigned attempt = 1000; attempt < 1100; ++attempt) {
        const std::string name = temporary_name(folder, attempt);
        // The system deletes it when the last handle goes, even when the process is killed.
        HANDLE made = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                  nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(made);
            return true;
        }
        const DWORD cause = GetLastError();
        if (cause != ERROR_FILE_EXISTS && cause != ERROR_ALREADY_EXISTS) {
            error = "cannot create a temporary file in " + (folder.empty() ? std::string(".") : folder) +
                    ": " + system_error_text(cause);
            return false;
        }
    }
    error = "cannot create a temporary file in " + folder + ": " + system_error_text(ERROR_FILE_EXISTS);
    return false;
}

void ScratchFile::close() {
    if (handle_ != invalid)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = invalid;
}

namespace {

// Splits a 64-bit offset into the two halves Windows wants: 0x180000000 (6 GiB) gives OffsetHigh 1
// and Offset 0x80000000.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = DWORD(offset & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(offset >> 32);
    return position;
}

}  // namespace

bool ScratchFile::write_at(std::uint64_t offset, const void *data, std::size_t size,
                           std::string &error) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const DWORD part = size > (DWORD(1) << 30) ? (DWORD(1) << 30) : DWORD(size);
        // The handle is not opened for overlapped use, so the call still waits until it is done;
        // the structure only says where to write. Threads therefore need not agree on a shared
        // file pointer.
        OVERLAPPED position = at(offset);
        DWORD wrote = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, part, &wrote, &position) ||
            wrote == 0) {
            error = "cannot write a temporary file: " + system_error_text(GetLastError());
            return false;
        }
        bytes += wrote;
        size -= wrote;
        offset += wrote;
    }
    return true;
}

bool ScratchFile::read_at(std::uint64_t offset, void *data, std::size_t size, std::string &error) {
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        // ReadFile's count is 32 bits wide: without the limit, a size of exactly 4 GiB would be
        // cut to 0.
        const DWORD part = size > (DWORD(1) << 30) ? (DWORD(1) << 30) : DWORD(size);
        OVERLAPPED position = at(offset);
        DWORD got = 0;
        // Reading nothing counts as a failure, since the loop would otherwise never end at the end
        // of the file.
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), bytes, part, &got, &position) || got == 0) {
            error = "cannot read a temporary file: " + system_error_text(GetLastError());
            return false;
        }
        bytes += got;
        size -= got;
        offset += got;
    }
    return true;
}

}  // namespace fileio
