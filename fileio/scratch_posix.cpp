/*
 * Keeps scratch data on POSIX systems through up to two descriptors of one file: the ordinary one
 * and, on Linux, one that bypasses the page cache. create opens the first and then tries for the
 * second. Writes send their aligned part to the uncached descriptor when they can and the rest to
 * the ordinary one, while reads use only the ordinary one. Each call passes its own position, so
 * threads share no file offset.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fileio/cleanup.h"
#include "fileio/replace.h"
#include "fileio/replace_platform.h"
#include "fileio/scratch.h"

namespace fileio {

namespace {

// Takes the cause from errno, so nothing that may change errno can come between the failing call
// and this one.
std::string failure(const char *what, const std::string &folder) {
    return std::string(what) + " " + (folder.empty() ? std::string(".") : folder) + ": " +
           std::strerror(errno);
}

// The same file again, past the system's cache; invalid where that cannot be.
int open_uncached(int descriptor) {
#if defined(O_DIRECT) && defined(__linux__)
    // Opening through /proc gives a separate open file description, so O_DIRECT applies to it
    // alone; dup would share the flags with the ordinary descriptor. It also works when the file
    // has no name left.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    return ::open(self.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
#else
    (void)descriptor;
    return -1;
#endif
}

}  // namespace

bool ScratchFile::create(const std::string &folder, std::string &error) {
    if (!create_file(folder, error))
        return false;
    const int uncached = open_uncached(int(handle_));
    // Failing to get this descriptor is no error: write_at then sends everything through handle_.
    uncached_ = uncached >= 0 ? uncached : invalid;
    return true;
}

bool ScratchFile::create_file(const std::string &folder, std::string &error) {
    close();
    end_ = 0;
#ifdef O_TMPFILE
    if (unnamed_files_allowed()) {
        const int descriptor =
            ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            handle_ = descriptor;
            return true;
        }
        // These three can mean that the kernel or file system does not support O_TMPFILE, so a
        // named file is tried instead. Other causes, such as EACCES, are reported at once.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = failure("cannot create a temporary file in", folder);
            return false;
        }
    }
#endif
    // Named for a moment only: remembered before it exists and removed as soon as it is open.
    for (unsigned attempt = 1000; attempt < 1100; ++attempt) {
        const std::string name = temporary_name(folder, attempt);
        const int slot = remember_temporary(name.c_str());
        const int descriptor = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        // Saved because unlink and forget_temporary may change errno, which the test below and the
        // error message need.
        const int cause = errno;
        if (descriptor >= 0)
            ::unlink(name.c_str());
        forget_temporary(slot);
        if (descriptor >= 0) {
            handle_ = descriptor;
            return true;
        }
        errno = cause;
        // Only a name already taken is worth another attempt. If all 100 are taken, errno is still
        // EEXIST for the message.
        if (cause != EEXIST)
            break;
    }
    error = failure("cannot create a temporary file in", folder);
    return false;
}

void ScratchFile::close() {
    if (handle_ != invalid)
        ::close(int(handle_));
    if (uncached_ != invalid)
        ::close(int(uncached_));
    // Both are reset so that a second close, such as the destructor's, does nothing.
    handle_ = uncached_ = invalid;
}

namespace {

// Writes at `offset` until all is written or the system refuses; how much was written (errno
// says why when it is less than `size`).
std::size_t write_all_at(int descriptor, const char *bytes, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(descriptor, bytes + done, size - done, off_t(offset + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // pwrite sets no errno when it returns 0, so one is supplied for the caller's message.
            if (wrote == 0)
                errno = ENOSPC;
            break;
        }
        done += std::size_t(wrote);
    }
    return done;
}

}  // namespace

bool ScratchFile::write_at(std::uint64_t offset, const void *data, std::size_t size,
                           std::string &error) {
    const char *bytes = static_cast<const char *>(data);
    // The part in whole blocks: for 10000 bytes this is 8192, and the last 1808 go through
    // handle_.
    const std::size_t aligned = size / write_alignment * write_alignment;
    std::size_t done = 0;
    // What the uncached file does not take goes through the cache, which says what fails.
    if (uncached_ != invalid && aligned > 0 && offset % write_alignment == 0 &&
        reinterpret_cast<std::uintptr_t>(bytes) % write_alignment == 0)
        done = write_all_at(int(uncached_), bytes, aligned, offset);
    // Continues where the uncached write stopped: had it taken 4096 of 8192 bytes, this would
    // start at offset + 4096. If nothing is left, no system call is made.
    done += write_all_at(int(handle_), bytes + done, size - done, offset + done);
    if (done < size) {
        error = std::string("cannot write a temporary file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool ScratchFile::read_at(std::uint64_t offset, void *data, std::size_t size, std::string &error) {
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = ::pread(int(handle_), bytes, size, off_t(offset));
        // A short read just continues the loop, but end of file before `size` bytes is a failure,
        // so success means the whole buffer is filled.
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            error = got == 0 ? std::string("a temporary file ended early")
                             : std::string("cannot read a temporary file: ") + std::strerror(errno);
            return false;
        }
        bytes += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

}  // namespace fileio
