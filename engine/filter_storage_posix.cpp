#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/filter_storage.h"
#include "engine/prefetch.h"

bool FilterStorage::open(const char *path) noexcept {
    close();
    if (path == nullptr)
        return false;
    // Not blocking on a FIFO: it is opened, seen not to be a regular file and closed unread.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        ::close(descriptor);
        return false;
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    ListFileStamp stamp;
    if (!read_native_file_stamp(descriptor, &stamp)) {
        ::close(descriptor);
        return false;
    }
    // An empty file has nothing to map; every read of it fails.
    if (length > 0) {
        void *mapped = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED,
                              descriptor, 0);
        if (mapped == MAP_FAILED) {
            ::close(descriptor);
            return false;
        }
        // A lookup touches a few scattered pages: reading ahead around them is wasted.
        ::madvise(mapped, static_cast<std::size_t>(length), MADV_RANDOM);
        bytes_ = static_cast<const unsigned char *>(mapped);
    }
    ::close(descriptor);  // the mapping keeps the file
    size_ = length;
    stamp_ = stamp;
    open_ = true;
    return true;
}

void FilterStorage::close() noexcept {
    if (bytes_ != nullptr)
        ::munmap(const_cast<unsigned char *>(bytes_), static_cast<std::size_t>(size_));
    bytes_ = nullptr;
    size_ = 0;
    open_ = false;
}

bool FilterStorage::read(std::uint64_t offset, void *buffer, std::size_t count) const noexcept {
    if (bytes_ == nullptr || offset > size_ || count > size_ - offset)
        return false;
    std::memcpy(buffer, bytes_ + offset, count);
    return true;
}

void FilterStorage::prefetch(std::uint64_t offset) const noexcept {
    if (bytes_ != nullptr && offset < size_)
        ::prefetch(bytes_ + offset);
}

bool FilterStorage::load_all() noexcept {
    if (bytes_ == nullptr)
        return false;
    const auto length = static_cast<std::size_t>(size_);
    void *copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return false;
#ifdef MADV_HUGEPAGE
    // Large pages: lookups all over the table miss the address cache far less.
    ::madvise(copy, length, MADV_HUGEPAGE);
#endif
    // Copied from the mapping, read in ahead in long reads rather than page by page, a piece
    // at a time, each let go once copied: the process never holds the file twice.
    auto *mapped = const_cast<unsigned char *>(bytes_);
    ::madvise(mapped, length, MADV_SEQUENTIAL);
    constexpr std::size_t piece = std::size_t(64) << 20;
    for (std::size_t done = 0; done < length; done += piece) {
        const std::size_t size = length - done < piece ? length - done : piece;
        ::madvise(mapped + done, size, MADV_WILLNEED);
        std::memcpy(static_cast<unsigned char *>(copy) + done, mapped + done, size);
        ::madvise(mapped + done, size, MADV_DONTNEED);
    }
    ::munmap(mapped, length);
    ::mprotect(copy, length, PROT_READ);
    bytes_ = static_cast<const unsigned char *>(copy);
    return true;
}
