#include <string>
#include <windows.h>

#include "fileio/cleanup.h"
#include "fileio/io_steps.h"
#include "fileio/replace.h"
#include "fileio/replace_platform.h"
#include "fileio/system_error.h"

namespace fileio {

const char path_separators[] = "\\/:";
const char line_end[] = "\r\n";

void set_unnamed_files(bool) {}

bool unnamed_files_allowed() { return false; }

std::string temporary_name(const std::string &folder, unsigned attempt) {
    return folder + ".tolvanic-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(attempt) + ".tmp";
}

namespace {

std::string failure(const char *what, const std::string &path, DWORD cause) {
    return std::string(what) + " " + path + ": " + system_error_text(cause);
}

bool is_missing(DWORD cause) {
    return cause == ERROR_FILE_NOT_FOUND || cause == ERROR_PATH_NOT_FOUND;
}

// Opens the name to read its attributes only, never its data (a directory too); with
// `link_itself`, a symbolic link is opened rather than what it leads to.
HANDLE open_attributes(const std::string &path, bool link_itself) {
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (link_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                       nullptr);
}

// Whether the open name is a file on a disk: not a pipe, console, device or directory.
bool is_disk_file(HANDLE handle, DWORD &attributes) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information))
        return false;
    attributes = information.dwFileAttributes;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// What stands at a destination.
struct Found {
    bool exists = false;
    std::string target;  // the file to replace: the destination, or where its link leads
};

// Looks at `destination` (false with the reason when it may not be replaced).
bool look_at(const std::string &destination, Destination rule, Found &found, std::string &error) {
    found = Found{};
    found.target = destination;
    HANDLE name = open_attributes(destination, true);
    if (name == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        if (is_missing(cause) && rule == Destination::created_or_replaced)
            return true;
        // Every instance of a named pipe is taken: it is a pipe all the same.
        error = cause == ERROR_PIPE_BUSY ? "cannot replace " + destination + ": " + not_regular_file
                                         : failure("cannot replace", destination, cause);
        return false;
    }
    DWORD attributes = 0;
    bool disk_file = is_disk_file(name, attributes);
    CloseHandle(name);
    if (disk_file && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A symbolic link: the file it leads to is the one replaced.
        HANDLE file = open_attributes(destination, false);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD cause = GetLastError();
            error = is_missing(cause) ? "cannot replace " + destination +
                                            ": it is a symbolic link that leads to no file"
                                      : failure("cannot replace", destination, cause);
            return false;
        }
        disk_file = is_disk_file(file, attributes);
        char resolved[MAX_PATH * 4];
        const DWORD length =
            disk_file ? GetFinalPathNameByHandleA(file, resolved, sizeof resolved, VOLUME_NAME_DOS) : 0;
        const DWORD cause = GetLastError();
        CloseHandle(file);
        if (disk_file) {
            if (length == 0 || length >= sizeof resolved) {
                error = failure("cannot replace", destination, length == 0 ? cause : ERROR_FILENAME_EXCED_RANGE);
                return false;
            }
            found.target.assign(resolved, length);
        }
    }
    if (!disk_file) {
        error = "cannot replace " + destination + ": " + not_regular_file;
        return false;
    }
    if (rule == Destination::existing_writable && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = "cannot replace " + destination + ": the file is read-only";
        return false;
    }
    found.exists = true;
    return true;
}

}  // namespace

namespace {

// What replace_held_file left at `to`.
enum class HeldReplacement {
    replaced,   // the new file
    unchanged,  // the old file, as it was
    set_aside,  // neither: the old file could not be put back, and is kept under another name
};

// A reader that holds `to` open while sharing deletion (the filter package and the tool hold a
// filter so) keeps it from being replaced but not from being renamed: it is moved aside, the
// new file is put in its place, and the old one is deleted (it goes when its last reader lets
// it go). Between the two renames `to` is missing for a moment: a reader opening it then fails,
// as it would on a file being replaced. When the new file cannot be put in its place, the old
// one is put back; what keeps it out is most likely passing (a program that opened the missing
// name), so that is tried a few times. The old file is never deleted before the new one is in
// its place: when it cannot be put back, it stays under the name it was moved to, given in
// `aside` with the reason the new file could not take its place in `cause`.
HeldReplacement replace_held_file(const std::string &from, const std::string &to,
                                  std::string &aside, DWORD &cause) {
    // A read-only file is refused as before, not renamed away.
    const DWORD attributes = GetFileAttributesA(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return HeldReplacement::unchanged;
    const std::string folder = folder_of(to);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        aside = temporary_name(folder, 1000 + attempt);
        if (io_step_fails(IoStep::rename) ||
            MoveFileExA(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
            if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return HeldReplacement::unchanged;
        }
        if (!io_step_fails(IoStep::rename) &&
            MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
            DeleteFileA(aside.c_str());
            return HeldReplacement::replaced;
        }
        cause = GetLastError();
        // Never over a file that another program put at the name meanwhile.
        for (int put_back = 0; put_back < 5; ++put_back) {
            if (put_back > 0)
                Sleep(20);
            if (!io_step_fails(IoStep::rename) &&
                MoveFileExA(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0)
                return HeldReplacement::unchanged;
        }
        return HeldReplacement::set_aside;
    }
    return HeldReplacement::unchanged;
}

}  // namespace

bool move_into_place(const std::string &from, const std::string &to, std::string &why) {
    // Write-through: the move itself is on the disk when it returns, as a folder's flush
    // makes it elsewhere.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    for (int attempt = 0;; ++attempt) {
        const bool step_fails = io_step_fails(IoStep::rename);
        if (!step_fails && MoveFileExA(from.c_str(), to.c_str(), flags) != 0)
            break;
        const DWORD cause = GetLastError();
        if (!step_fails && cause == ERROR_ACCESS_DENIED) {
            std::string aside;
            DWORD failed = 0;
            const HeldReplacement held = replace_held_file(from, to, aside, failed);
            if (held == HeldReplacement::replaced)
                break;
            if (held == HeldReplacement::set_aside) {
                // Given up at once, so that the error says where the old file is now.
                why = system_error_text(failed) + "; the old file could not be put back in its "
                      "place and is kept as " + aside;
                return false;
            }
        }
        // A reader that holds the old file without sharing its deletion lets go soon.
        if (attempt == 20 || (cause != ERROR_SHARING_VIOLATION && cause != ERROR_ACCESS_DENIED)) {
            why = system_error_text(cause);
            return false;
        }
        Sleep(50);
    }
    io_step_done(IoStep::rename, from, to);
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0)
        io_step_done(IoStep::folder_sync, folder_of(to));
    return true;
}

bool NewFile::create(const std::string &destination, std::string &error, Destination rule) {
    abandon();
    destination_ = destination;
    Found found;
    if (!look_at(destination, rule, found, error))
        return false;
    target_ = found.target;
    rule_ = rule;
    const std::string folder = folder_of(target_);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name(folder, attempt);
        const int slot = remember_temporary(name.c_str());
        // Readers may look at it while it is written; nothing else may change it. CREATE_NEW:
        // whatever stands at the name is never opened.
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
    if (io_step_fails(IoStep::write)) {
        error = failure("cannot write", destination_, GetLastError());
        return false;
    }
    const std::size_t total = size;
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
    if (total > 0)
        io_step_done(IoStep::write, destination_);
    return true;
}

bool NewFile::write_uncached(const void *data, std::size_t size, std::string &error) {
    return write(data, size, error);
}

bool NewFile::commit(std::string &error) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (io_step_fails(IoStep::file_sync) || !FlushFileBuffers(file)) {
        error = failure("cannot write", destination_, GetLastError());
        abandon();
        return false;
    }
    io_step_done(IoStep::file_sync, temp_);
    handle_ = invalid;
    if (!CloseHandle(file)) {
        error = failure("cannot write", destination_, GetLastError());
        abandon();
        return false;
    }
    // Whatever was put at the destination since create() is looked at as then.
    Found found;
    if (!look_at(target_, rule_, found, error) || found.target != target_) {
        if (found.target != target_)
            error = "cannot replace " + destination_ + ": it changed while the new file was written";
        abandon();
        return false;
    }
    return replace_target(error);
}

void NewFile::abandon() {
    if (handle_ != invalid) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = invalid;
    }
    if (!temp_.empty()) {
        // Deleted only after our handle is closed, and forgotten only after the deletion.
        DeleteFileA(temp_.c_str());
        temp_.clear();
    }
    forget_temporary(cleanup_slot_);
    cleanup_slot_ = -1;
}

void remove_name(const char *path) { DeleteFileA(path); }

}  // namespace fileio
