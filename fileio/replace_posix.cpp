#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "fileio/cleanup.h"
#include "fileio/io_steps.h"
#include "fileio/replace.h"
#include "fileio/replace_platform.h"

namespace fileio {

const char path_separators[] = "/";
const char line_end[] = "\n";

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

std::string folder_or_here(const std::string &folder) { return folder.empty() ? "." : folder; }

// Makes the entries of a folder durable after a rename or a link put a file there.
bool sync_folder(const std::string &folder) {
    if (io_step_fails(IoStep::folder_sync))
        return false;
    const int descriptor = ::open(folder_or_here(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (synced)
        io_step_done(IoStep::folder_sync, folder_or_here(folder));
    return synced;
}

bool sync_file(int descriptor, const std::string &path) {
    if (io_step_fails(IoStep::file_sync) || ::fsync(descriptor) != 0)
        return false;
    io_step_done(IoStep::file_sync, path);
    return true;
}

// The file behind the descriptor gets the name `path`; false (errno set) when it cannot.
bool link_descriptor(int descriptor, const std::string &path) {
    if (io_step_fails(IoStep::link))
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    bool linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
#ifdef AT_EMPTY_PATH
    if (!linked && errno == ENOENT)
        linked = ::linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
#endif
    if (linked)
        io_step_done(IoStep::link, path);
    return linked;
}

// What stands at a destination.
struct Found {
    bool exists = false;
    std::string target;  // the file to replace: the destination, or where its link leads
    struct stat status {};
};

// Looks at `destination` without opening it (a FIFO would hold the opener): false with the
// reason when it may not be replaced.
bool look_at(const std::string &destination, Destination rule, Found &found, std::string &error) {
    found = Found{};
    found.target = destination;
    struct stat status;
    if (::lstat(destination.c_str(), &status) != 0) {
        if (errno == ENOENT && rule == Destination::created_or_replaced)
            return true;
        error = failure("cannot replace", destination);
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        char *resolved = ::realpath(destination.c_str(), nullptr);
        if (resolved == nullptr) {
            error = errno == ENOENT
                        ? "cannot replace " + destination +
                              ": it is a symbolic link that leads to no file"
                        : failure("cannot replace", destination);
            return false;
        }
        found.target = resolved;
        std::free(resolved);
        if (::lstat(found.target.c_str(), &status) != 0) {
            error = failure("cannot replace", destination);
            return false;
        }
    }
    if (!S_ISREG(status.st_mode)) {
        error = "cannot replace " + destination + ": " + not_regular_file;
        return false;
    }
    if (rule == Destination::existing_writable && (status.st_mode & S_IWUSR) == 0) {
        error = "cannot replace " + destination + ": the file is read-only";
        return false;
    }
    found.exists = true;
    found.status = status;
    return true;
}

// The new file gets the old one's owner where the writer may give it (a user who is not the
// superuser cannot, and then owns it as any new file), and its permissions, set after the
// owner since a change of owner drops the set-user and set-group bits.
bool keep_mode(int descriptor, const struct stat &old, const std::string &path) {
    if (io_step_fails(IoStep::keep_mode))
        return false;
    struct stat now;
    if (::fstat(descriptor, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(descriptor, old.st_uid, old.st_gid) != 0 && errno != EPERM)
        return false;
    if (::fchmod(descriptor, old.st_mode & 07777) != 0)
        return false;
    io_step_done(IoStep::keep_mode, path);
    return true;
}

// Tries the temporary names beside a destination in turn until `make` takes one (it returns
// false with errno EEXIST where a name is taken). Each name is remembered before it exists, so
// that no fatal signal finds it there unremembered. False, with errno as `make` left it, when
// it failed otherwise or every name was taken.
template <typename Make>
bool take_temporary_name(const std::string &folder, Make make, std::string &name, int &slot) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string tried = temporary_name(folder, attempt);
        const int remembered = remember_temporary(tried.c_str());
        if (make(tried)) {
            name = std::move(tried);
            slot = remembered;
            return true;
        }
        const int cause = errno;
        forget_temporary(remembered);
        errno = cause;
        if (cause != EEXIST)
            return false;
    }
    return false;
}

}  // namespace

void set_unnamed_files(bool allowed) { unnamed_allowed = allowed; }

bool unnamed_files_allowed() { return unnamed_allowed; }

bool move_into_place(const std::string &from, const std::string &to, std::string &why) {
    if (io_step_fails(IoStep::rename) || std::rename(from.c_str(), to.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    io_step_done(IoStep::rename, from, to);
    // The rename is done; a folder that cannot be flushed loses nothing already written.
    sync_folder(folder_of(to));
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
    // Readable by everyone who checks passwords, as any new file under the umask, until it
    // takes the old file's permissions below.
    const mode_t mode = 0644;
    int descriptor = -1;
#ifdef O_TMPFILE
    if (unnamed_allowed)
        descriptor = ::open(folder_or_here(folder).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    else
        errno = EOPNOTSUPP;
    // Other errors (no such folder, no right to write there) would meet the named file too.
    if (descriptor < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = failure("cannot create a file in", folder_or_here(folder));
        return false;
    }
#endif
    const auto open_new = [&](const std::string &name) {
        // O_EXCL: whatever stands at the name (a link, a FIFO) is never opened.
        descriptor = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
        return descriptor >= 0;
    };
    if (descriptor < 0 && !take_temporary_name(folder, open_new, temp_, cleanup_slot_)) {
        error = failure("cannot create a file beside", destination);
        return false;
    }
    handle_ = descriptor;
    if (found.exists && !keep_mode(descriptor, found.status, temp_.empty() ? target_ : temp_)) {
        error = failure("cannot give the new file the permissions of", destination);
        abandon();
        return false;
    }
    return true;
}

bool NewFile::write(const void *data, std::size_t size, std::string &error) {
    const char *bytes = static_cast<const char *>(data);
    if (io_step_fails(IoStep::write)) {
        error = failure("cannot write", destination_);
        return false;
    }
    const std::size_t total = size;
    while (size > 0) {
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
    if (total > 0)
        io_step_done(IoStep::write, destination_);
    return true;
}

bool NewFile::write_uncached(const void *data, std::size_t size, std::string &error) {
#ifdef O_DIRECT
    constexpr std::size_t block = 4096;  // a multiple of every disk's block
    const int descriptor = int(handle_);
    const std::size_t aligned = size / block * block;
    const off_t position = aligned > 0 ? ::lseek(descriptor, 0, SEEK_CUR) : -1;
    const int flags = position >= 0 ? ::fcntl(descriptor, F_GETFL) : -1;
    if (position >= 0 && position % off_t(block) == 0 &&
        reinterpret_cast<std::uintptr_t>(data) % block == 0 && flags >= 0 &&
        ::fcntl(descriptor, F_SETFL, flags | O_DIRECT) == 0) {
        const char *bytes = static_cast<const char *>(data);
        std::size_t done = 0;
        while (done < aligned) {
            const ssize_t wrote = ::write(descriptor, bytes + done, aligned - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                break;  // write() below goes on from here, and says what fails
            done += std::size_t(wrote);
        }
        if (::fcntl(descriptor, F_SETFL, flags) != 0) {
            error = failure("cannot write", destination_);
            return false;
        }
        if (done > 0)
            io_step_done(IoStep::write, destination_);
        data = bytes + done;
        size -= done;
    }
#endif
    return write(data, size, error);
}

bool NewFile::commit(std::string &error) {
    const int descriptor = int(handle_);
    if (!sync_file(descriptor, temp_.empty() ? destination_ : temp_)) {
        error = failure("cannot write", destination_);
        abandon();
        return false;
    }
    // Whatever was put at the destination since create() is looked at as then; the rename
    // below would replace a FIFO or a device as readily as a file.
    Found found;
    if (!look_at(target_, rule_, found, error) || found.target != target_) {
        if (found.target != target_)
            error = "cannot replace " + destination_ + ": it changed while the new file was written";
        abandon();
        return false;
    }
    const std::string folder = folder_of(target_);
    if (temp_.empty()) {
        // An unnamed file takes the destination's name at once where there is none yet;
        // otherwise it gets a short name and is renamed over the old file in one step.
        if (link_descriptor(descriptor, target_)) {
            handle_ = invalid;
            ::close(descriptor);
            sync_folder(folder);
            return true;
        }
        if (errno != EEXIST) {
            error = failure("cannot write", destination_);
            abandon();
            return false;
        }
        const auto link_new = [&](const std::string &name) { return link_descriptor(descriptor, name); };
        if (!take_temporary_name(folder, link_new, temp_, cleanup_slot_)) {
            error = failure("cannot write", destination_);
            abandon();
            return false;
        }
    }
    handle_ = invalid;
    if (::close(descriptor) != 0) {
        error = failure("cannot write", destination_);
        abandon();
        return false;
    }
    return replace_target(error);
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

void remove_name(const char *path) { ::unlink(path); }

}  // namespace fileio
