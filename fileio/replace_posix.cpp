/*
 * Creates, fills and publishes a replacement file with POSIX calls. NewFile::create opens an
 * unnamed file where O_TMPFILE works and a named one otherwise; write fills it; commit syncs it,
 * gives it a name if it has none, closes it, renames it over an existing destination and syncs the
 * folder. handle_, temp_ and cleanup_slot_ record what still has to be undone, and abandon()
 * undoes just that. A failed write leaves the file open until abandon() or the destructor runs.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileio/cleanup.h"
#include "fileio/replace.h"
#include "fileio/replace_platform.h"

namespace fileio {

const char path_separators[] = "/";

bool sync_to_disk(std::FILE *file) { return ::fsync(::fileno(file)) == 0; }

bool is_writable_file(const char *path) {
    struct stat status;
    // The mode bit is tested rather than access(), which would let root pass a file of mode 0444.
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) != 0;
}

bool replace_file(const char *from, const char *to, std::string *error) {
    // rename works only within one file system, which is why the temporary file is made in the
    // destination's folder.
    if (std::rename(from, to) == 0)
        return true;
    if (error != nullptr)
        *error = std::strerror(errno);
    return false;
}

std::string temporary_name(const std::string &folder, unsigned attempt) {
    // For folder "/etc/", process 812 and attempt 0 this gives "/etc/.tolvanic-812-0.tmp".
    return folder + ".tolvanic-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
           ".tmp";
}

namespace {

bool unnamed_allowed = true;

std::string failure(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Makes the renamed file's entry itself durable; a failure here loses nothing already written.
void sync_folder(const std::string &folder) {
    const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

// The file behind the descriptor gets the name `path`; false (errno set) when it cannot.
bool link_descriptor(int descriptor, const std::string &path) {
    // The entry under /proc is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes linkat
    // link that file and not the entry.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
#ifdef AT_EMPTY_PATH
    // ENOENT is also what a system without /proc mounted gives, so the descriptor itself is tried.
    // EEXIST skips this and reaches commit(), which depends on it.
    if (errno == ENOENT &&
        ::linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return true;
#endif
    return false;
}

}  // namespace

void set_unnamed_files(bool allowed) { unnamed_allowed = allowed; }

bool unnamed_files_allowed() { return unnamed_allowed; }

bool NewFile::create(const std::string &destination, std::string &error) {
    // An object used a second time first drops the file it still holds.
    abandon();
    destination_ = destination;
    const std::string folder = folder_of(destination);
    // Readable by everyone who checks passwords, as any new file under the umask.
    const mode_t mode = 0644;
#ifdef O_TMPFILE
    int descriptor = -1;
    if (unnamed_allowed)
        descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                            mode);
    else
        errno = EOPNOTSUPP;
    // temp_ stays empty and no slot is taken: the system discards an unnamed file when its
    // descriptor closes.
    if (descriptor >= 0) {
        handle_ = descriptor;
        return true;
    }
    // Other errors (no such folder, no right to write there) would meet the named file too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = failure("cannot create a file in", folder.empty() ? "." : folder);
        return false;
    }
#endif
    // O_EXCL refuses a name already in use, such as one left by an earlier process with the same
    // number; the next attempt then changes the name. Any other error ends the loop.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name(folder, attempt);
        // Remembered before it exists, so that no signal finds it there unremembered.
        const int slot = remember_temporary(name.c_str());
        const int made = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (made >= 0) {
            handle_ = made;
            temp_ = name;
            cleanup_slot_ = slot;
            return true;
        }
        // Kept across forget_temporary so that failure() below describes the failed open.
        const int cause = errno;
        forget_temporary(slot);
        errno = cause;
        if (cause != EEXIST)
            break;
    }
    error = failure("cannot create a file beside", destination);
    return false;
}

bool NewFile::write(const void *data, std::size_t size, std::string &error) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // write may take only part: if 4096 of 10000 bytes go, the next round starts at 4096 with
        // 5904 left.
        const ssize_t wrote = ::write(int(handle_), bytes, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            error = failure("cannot write", destination_);
            return false;
        }
        bytes += wrote;
        size -= std::size_t(wrote);
    }
    return true;
}

bool NewFile::commit(std::string &error) {
    const int descriptor = int(handle_);
    // The content must be on disk before the file takes the destination's name, or a crash could
    // leave that name on incomplete data.
    if (::fsync(descriptor) != 0) {
        error = failure("cannot write", destination_);
        abandon();
        return false;
    }
    const std::string folder = folder_of(destination_);
    if (temp_.empty()) {
        // An unnamed file takes the destination's name at once where there is none yet;
        // otherwise it gets a short name and is renamed over the old file in one step.
        if (!link_descriptor(descriptor, destination_)) {
            // EEXIST means that there is an old file to replace, since linkat never overwrites;
            // other errors are final.
            if (errno != EEXIST) {
                error = failure("cannot write", destination_);
                abandon();
                return false;
            }
            for (unsigned attempt = 0; temp_.empty() && attempt < 100; ++attempt) {
                const std::string name = temporary_name(folder, attempt);
                const int slot = remember_temporary(name.c_str());
                if (link_descriptor(descriptor, name)) {
                    temp_ = name;
                    cleanup_slot_ = slot;
                    break;
                }
                const int cause = errno;
                forget_temporary(slot);
                errno = cause;
                if (cause != EEXIST)
                    break;
            }
            if (temp_.empty()) {
                // The message is built before abandon(), whose close and unlink may change errno.
                error = failure("cannot write", destination_);
                abandon();
                return false;
            }
        }
    }
    // Cleared before the close, so that abandon() cannot close the same descriptor again when
    // close reports an error.
    handle_ = invalid;
    if (::close(descriptor) != 0) {
        error = failure("cannot write", destination_);
        abandon();
        return false;
    }
    // temp_ is empty here only when the file was linked straight to the destination, which leaves
    // nothing to rename.
    if (!temp_.empty() && !replace_destination(error))
        return false;
    sync_folder(folder);
    return true;
}

void NewFile::abandon() {
    if (handle_ != invalid) {
        ::close(int(handle_));
        handle_ = invalid;
    }
    // After a successful commit() temp_ is empty, so the destructor leaves the new destination
    // alone. The slot is released only after the unlink, so a signal in between still finds the
    // name; a slot of -1 is ignored.
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    forget_temporary(cleanup_slot_);
    cleanup_slot_ = -1;
}

}  // namespace fileio
