// A filter file held open for many lookups, where check_filter opens it for each password.
//
// FilterReader holds one file as it was opened: its header validated and its length checked
// once, then each lookup reads its buckets only (from memory on POSIX, at positions on
// Windows), with the known-answer test after it as check_filter does. Lookups may run on many
// threads at once; open and close need the reader to themselves. It throws nothing and
// allocates nothing, so the filter package can hold one.
//
// HeldFilter is check_filter for one caller on one thread: it holds the file that a path names
// and looks at the path again at most once a second, opening it anew when the file there was
// replaced or changed (or the caller names another path).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/filter.h"
#include "engine/filter_format.h"
#include "engine/filter_storage.h"
#include "engine/list_file.h"

class FilterReader {
public:
    FilterReader() noexcept = default;
    FilterReader(const FilterReader &) = delete;
    FilterReader &operator=(const FilterReader &) = delete;

    // Opens `path`, validates the header and the length, and holds the file; any file held
    // before is let go first. `header` (may be nullptr) receives the header fields whenever
    // 64 bytes could be read, as open_filter gives them.
    FilterFault open(const char *path, FilterHeader *header = nullptr) noexcept;
    void close() noexcept;
    bool is_open() const noexcept { return storage_.is_open(); }
    const FilterHeader &header() const noexcept { return header_; }
    // The identity, size and times the file had when it was opened.
    const ListFileStamp &stamp() const noexcept { return storage_.stamp(); }
    // Whether `path` names the held file still, unchanged. One look at the path.
    bool still_current(const char *path) const noexcept;

    // For a caller about to look up `lookups` passwords: when that many would touch most of
    // the file's pages, the whole file is read into memory first (long reads in place of as
    // many scattered ones; the memory is the file's size), in pieces: begin_load() gives how
    // many (0: the file stays as it is held), load_piece(i) reads each, from several threads
    // at once if the caller likes, and end_load() ends it. Before any lookup runs.
    std::size_t begin_load(std::uint64_t lookups) noexcept;
    void load_piece(std::size_t piece) noexcept { storage_.load_piece(piece); }
    void end_load() noexcept { storage_.end_load(); }

    // filter_found, filter_not_found or filter_failed (also when nothing is held).
    int lookup(const char *password) const noexcept;
    int lookup_digest(const unsigned char digest[16]) const noexcept;
    // results[i] for digests[i]: every bucket of the batch is asked for before the first is
    // read, and the known-answer test runs once for the batch (when it fails, every result is
    // filter_failed).
    void lookup_digests(const unsigned char (*digests)[16], std::size_t count,
                        int *results) const noexcept;

private:
    BucketRead read_bucket(std::uint64_t bucket, std::uint64_t fingerprint) const noexcept;
    int lookup_fingerprint(std::uint32_t index_value, std::uint64_t fingerprint) const noexcept;

    FilterStorage storage_;
    FilterHeader header_{};
    std::uint64_t buckets_ = 0;
};

class HeldFilter {
public:
    HeldFilter() noexcept : look_every_(list_file_ticks_per_second()) {}
    // Looking at the path at most once in `look_every` units of list_file_clock() (0: at every
    // check).
    explicit HeldFilter(std::int64_t look_every) noexcept : look_every_(look_every) {}
    ~HeldFilter() { release(); }
    HeldFilter(const HeldFilter &) = delete;
    HeldFilter &operator=(const HeldFilter &) = delete;

    // check_filter's answer for the file `path` names, from the held file while it is current.
    int check(const char *path, const char *password) noexcept;
    // The same for a digest, which only a file of `hash_type` can answer (filter_failed from
    // a file of another type, also one put in the held one's place).
    int check_digest(const char *path, const unsigned char digest[16], unsigned hash_type) noexcept;
    // Lets the file go; the next check opens it again.
    void release() noexcept;

private:
    bool hold(const char *path) noexcept;
    // The reader of the file that `path` names, current; nullptr when it cannot be opened.
    const FilterReader *current(const char *path) noexcept;

    FilterReader reader_;
    char *path_ = nullptr;        // the path the held file was opened from
    std::int64_t looked_at_ = 0;  // list_file_clock() when the path was last looked at
    std::int64_t look_every_;
};
