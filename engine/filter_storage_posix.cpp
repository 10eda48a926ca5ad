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
    if (copy_ != nullptr)
        ::munmap(copy_, static_cast<std::size_t>(size_));
    copy_ = nullptr;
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

namespace {
constexpr std::size_t load_piece_size = std::size_t(16) << 20;
}

std::size_t FilterStorage::begin_load() noexcept {
    if (bytes_ == nullptr || copy_ != nullptr)
        return 0;
    const auto length = static_cast<std::size_t>(size_);
    void *copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return 0;
#ifdef MADV_HUGEPAGE
    // Large pages: lookups all over the table miss the address cache far less.
    ::madvise(copy, length, MADV_HUGEPAGE);
#endif
    ::madvise(const_cast<unsigned char *>(bytes_), length, MADV_SEQUENTIAL);
    copy_ = static_cast<unsigned char *>(copy);
    return (length + load_piece_size - 1) / load_piece_size;
}

void FilterStorage::load_piece(std::size_t piece) noexcept {
    // Copied from the mapping, read in ahead in long reads rather than page by page, each
    // piece let go once copied: the process never holds the file twice.
    const auto length = static_cast<std::size_t>(size_);
    const std::size_t done = piece * load_piece_size;
    if (copy_ == nullptr || done >= length)
        return;
    const std::size_t size = length - done < load_piece_size ? length - done : load_piece_size;
    auto *mapped = const_cast<unsigned char *>(bytes_) + done;
    ::madvise(mapped, size, MADV_WILLNEED);
    std::memcpy(copy_ + done, mapped, size);
    ::madvise(mapped, size, MADV_DONTNEED);
}

void FilterStorage::end_load() noexcept {
    if (copy_ == nullptr)
        return;
    const auto length = static_cast<std::size_t>(size_);
    ::munmap(const_cast<unsigned char *>(bytes_), length);
    ::mprotect(copy_, length, PROT_READ);
    bytes_ = copy_;
    copy_ = nullptr;
}
