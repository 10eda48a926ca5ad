#include <cerrno>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <windows.h>

#include "fileio/cleanup.h"
#include "fileio/replace.h"
#include "fileio/replace_platform.h"
#include "fileio/system_error.h"

namespace fileio {

const char path_separators[] = "\\/:";

bool sync_to_disk(std::FILE *file) { return _commit(_fileno(file)) == 0; }

void set_unnamed_files(bool) {}

bool unnamed_files_allowed() { return false; }

bool is_writable_file(const char *path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

namespace {

// A reader that holds `to` open while sharing deletion (the filter package and the tool hold a
// filter so) keeps it from being replaced but not from being renamed: it is moved aside, the
// new file is put in its place, and the old one is deleted (it goes when its last reader lets
// it go). Between the two renames `to` is missing for a moment: a reader opening it then fails,
// as it would on a file being replaced. False, with `to` as it was, when any step fails.
bool replace_held_file(const char *from, const char *to) {
    // A read-only file is refused as before, not renamed away.
    const DWORD attributes = GetFileAttributesA(to);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    const std::string folder = folder_of(to);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = temporary_name(folder, 1000 + attempt);
        if (MoveFileExA(to, aside.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
            if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return false;
        }
        if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) == 0) {
            MoveFileExA(aside.c_str(), to, MOVEFILE_WRITE_THROUGH);
            return false;
        }
        DeleteFileA(aside.c_str());
        return true;
    }
    return false;
}

}  // namespace

bool replace_file(const char *from, const char *to, std::string *error) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        const DWORD cause = GetLastError();
        if (cause == ERROR_ACCESS_DENIED && replace_held_file(from, to))
            return true;
        if (attempt == 20 || (cause != ERROR_SHARING_VIOLATION && cause != ERROR_ACCESS_DENIED)) {
            if (error != nullptr)
                *error = system_error_text(cause);
            return false;
        }
        Sleep(50);
    }
}

std::string temporary_name(const std::string &folder, unsigned attempt) {
    return folder + ".tolvanic-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(attempt) + ".tmp";
}

namespace {

std::string failure(const char *what, const std::string &path, DWORD cause) {
    return std::string(what) + " " + path + ": " + system_error_text(cause);
}

}  // namespace

bool NewFile::create(const std::string &destination, std::string &error) {
    abandon();
    destination_ = destination;
    const std::string folder = folder_of(destination);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name(folder, attempt);
        const int slot = remember_temporary(name.c_str());
        // Readers may look at it while it is written; nothing else may change it.
        HANDLE made = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(made);
            temp_ = name;
            cleanup_slot_ = slot;
            return true;
        }
        const DWORD cause = GetLastError();
        forget_temporary(slot);
        if (cause != ERROR_FILE_EXISTS && cause != ERROR_ALREADY_EXISTS) {
            error = failure("cannot create a file beside", destination, cause);
            return false;
        }
    }
    error = failure("cannot create a file beside", destination, ERROR_FILE_EXISTS);
    return false;
}

bool NewFile::write(const void *data, std::size_t size, std::string &error) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const DWORD part = size > (DWORD(1) << 30) ? (DWORD(1) << 30) : DWORD(size);
        DWORD wrote = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, part, &wrote, nullptr) ||
            wrote == 0) {
            error = failure("cannot write", destination_, GetLastError());
            return false;
        }
        bytes += wrote;
        size -= wrote;
    }
    return true;
}

bool NewFile::write_uncached(const void *data, std::size_t size, std::string &error) {
    return write(data, size, error);
}

bool NewFile::commit(std::string &error) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (!FlushFileBuffers(file)) {
        error = failure("cannot write", destination_, GetLastError());
        abandon();
        return false;
    }
    handle_ = invalid;
    if (!CloseHandle(file)) {
        error = failure("cannot write", destination_, GetLastError());
        abandon();
        return false;
    }
    return replace_destination(error);
}

void NewFile::abandon() {
    if (handle_ != invalid) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = invalid;
    }
    if (!temp_.empty()) {
        DeleteFileA(temp_.c_str());
        temp_.clear();
    }
    forget_temporary(cleanup_slot_);
    cleanup_slot_ = -1;
}

}  // namespace fileio
