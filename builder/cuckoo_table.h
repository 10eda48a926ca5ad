// The bucket table of a filter being built, held in the file's own bucket format, so that its
// bytes are the file's bucket area as they stand and the build needs no memory per entry
// beyond them. Room for the file's header stands before the buckets, so that the file is
// written from the table's memory as it is.
//
// Entries are placed in two stages. First every bucket takes the entries whose first bucket it
// is, up to its capacity, in their sorted order; that is bucket by bucket, so that ranges of
// buckets fill on several threads at once with the same result. Then the entries that did not
// fit go, in their sorted order, to their second bucket, evicting along a random walk where it
// is full, as in a cuckoo table; the walks run side by side in rounds (see the code) whose
// result does not depend on the number of threads either. An entry only ever sits in its second bucket while its first
// is full, and buckets never lose entries, so the lookup, which reads the second bucket only
// behind a full first one, finds every entry.
//
// An entry evicted from a bucket keeps only the bits that bucket stored (33 of a four-entry
// bucket), which always include the 32 that its other bucket is computed from. Stored in a
// bucket with fewer entries it is then compared over the narrower width its value has, which
// the lookup does by the same rule: it is still found, at a slightly higher false-positive
// chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "builder/filter_entry.h"

class PackedTable {
public:
    PackedTable() = default;
    ~PackedTable();
    PackedTable(const PackedTable &) = delete;
    PackedTable &operator=(const PackedTable &) = delete;

    // `buckets` empty buckets holding up to `capacity` entries each; false for want of memory.
    bool allocate(std::uint64_t buckets, unsigned capacity);
    void release();
    std::uint64_t buckets() const { return buckets_; }
    const unsigned char *bytes() const { return bytes_; }
    std::uint64_t size() const { return buckets_ * 16; }
    // The file: the header's room (filter_format::header_size bytes, at an address that is a
    // multiple of 4096), then the buckets.
    unsigned char *image() { return bytes_ - header_room; }
    std::uint64_t image_size() const { return header_room + size(); }

    // The index values whose first bucket lies in [first, past): [value_at(first), value_at(past)).
    std::uint64_t first_value(std::uint64_t bucket) const;

    // Fills the buckets of one range with the entries given in sorted order (all of them with
    // their first bucket in the range); those that do not fit go to `overflow`.
    class RangeFiller {
    public:
        RangeFiller(PackedTable &table, const std::function<bool(const FilterEntry &)> &overflow)
            : table_(table), overflow_(overflow) {}
        // False when `overflow` failed.
        bool add(const FilterEntry &entry);
        void finish();

    private:
        PackedTable &table_;
        const std::function<bool(const FilterEntry &)> &overflow_;
        std::uint64_t bucket_ = ~std::uint64_t(0);
        std::uint64_t held_[4] = {};
        unsigned count_ = 0;
    };

    // Places the entries that `next` gives, in that order, each in its second bucket or along
    // a walk, on `threads` threads. next(entries, most) puts up to `most` (at least one) of
    // them in `entries` and returns how many; 0 at the end. False when a walk ran too long:
    // the table is then too full for these entries. `placed` hears the count now and then.
    bool place_remaining(const std::function<std::size_t(FilterEntry *, std::size_t)> &next,
                         const std::function<void(std::uint64_t)> &placed, unsigned threads);
    // The most memory place_remaining takes beside the table (its window of walks), whatever
    // the number of entries.
    static std::size_t placing_memory();

    struct Figures {
        double false_positive_rate = 0;  // expected, for a password not in the filter
    };
    // The expected false-positive rate of the finished table, as the lookup with this
    // threshold would see it; computed in fixed blocks, so that it is the same on any number
    // of threads.
    Figures figures(unsigned threshold, unsigned threads) const;

private:
    static constexpr std::size_t header_room = 64;  // filter_format::header_size
    static constexpr std::size_t image_alignment = 4096;

    void *block_ = nullptr;  // as allocated
    unsigned char *bytes_ = nullptr;
    std::uint64_t buckets_ = 0;
    unsigned capacity_ = 4;
};

// The number of buckets for `entries` entries in buckets of `bucket_capacity`.
std::uint64_t buckets_for(std::uint64_t entries, unsigned bucket_capacity);
