// The bytes of a filter file held for many lookups. POSIX maps the file (a lookup reads memory,
// no system call); Windows holds it open, sharing reading and deletion only, and reads at
// positions, since a file mapped there could not be replaced by `filter build`.
//
// A file replaced by a rename (as `filter build` and `mv` do) leaves the held one as it was.
// On POSIX a file cut short in place (cp over it) while it is mapped stops a lookup with SIGBUS:
// replace filter files by renaming them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/list_file.h"

class FilterStorage {
public:
    FilterStorage() noexcept = default;
    ~FilterStorage() { close(); }
    FilterStorage(const FilterStorage &) = delete;
    FilterStorage &operator=(const FilterStorage &) = delete;
    FilterStorage(FilterStorage &&other) noexcept { take(other); }
    FilterStorage &operator=(FilterStorage &&other) noexcept {
        if (this != &other) {
            close();
            take(other);
        }
        return *this;
    }

    // Opens and holds the regular file `path` names (nothing that is not a regular file is
    // waited on). False when it cannot be opened or told apart from others (its stamp).
    bool open(const char *path) noexcept;
    void close() noexcept;
    bool is_open() const noexcept { return open_; }
    // The length and the stamp the file had when it was opened.
    std::uint64_t size() const noexcept { return size_; }
    const ListFileStamp &stamp() const noexcept { return stamp_; }

    // Reads `count` bytes at `offset`; false on a read error or past the end.
    bool read(std::uint64_t offset, void *buffer, std::size_t count) const noexcept;
    // Brings the bytes at `offset` towards the cache ahead of their read (where mapped).
    void prefetch(std::uint64_t offset) const noexcept;
    // Reads the whole file into the process's own memory (on large pages where the system has
    // them), in long reads, for a caller about to look at most of it: lookups then wait on no
    // disk and miss the address cache less, and the file may be rewritten in place. In pieces
    // that several threads may copy at once (the pages a piece takes are zeroed by the system,
    // which costs as much as the copy): begin_load() makes the room and gives the number of
    // pieces (0 where the file stays as it is held: Windows, or memory lacking), load_piece(i)
    // copies piece i (each once, in any order, from any thread), end_load() holds the copy in
    // place of the file. No read meanwhile.
    std::size_t begin_load() noexcept;
    void load_piece(std::size_t piece) noexcept;
    void end_load() noexcept;

private:
    void take(FilterStorage &other) noexcept {
        open_ = other.open_;
        bytes_ = other.bytes_;
        handle_ = other.handle_;
        size_ = other.size_;
        stamp_ = other.stamp_;
        copy_ = other.copy_;
        other.copy_ = nullptr;
        other.open_ = false;
        other.bytes_ = nullptr;
        other.handle_ = nullptr;
        other.size_ = 0;
    }

    bool open_ = false;
    const unsigned char *bytes_ = nullptr;  // the mapping (POSIX)
    void *handle_ = nullptr;                // the open file (Windows)
    unsigned char *copy_ = nullptr;         // the file's copy while it is loaded (POSIX)
    std::uint64_t size_ = 0;
    ListFileStamp stamp_{};
};
