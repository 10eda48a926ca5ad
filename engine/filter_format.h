// The binary filter file as the lookup reads it and the builder writes it. Internal to the
// engine and the tool; callers outside use check_filter (engine/filter.h). The format (header,
// buckets, hashing) is engine/filter_format.cpp; opening a file and looking a password up is
// engine/filter.cpp.
//
// Layout (little-endian): a 64-byte header, then capacity / 4 buckets of 16 bytes.
//   0  magic "TVK0"             4  full_threshold      5  bucket_capacity (2..4)
//   6  hash_type (1 MD4, 2 NT)  8  byte-order mark      24 capacity (4 x buckets)
//   32 removed counter          40 added counter        (others reserved, written as zeros)
// The counters: the builder writes "removed" 0 and "added" the number of distinct entries
// stored, so added - removed (modulo 2^64) is the number of entries in the file. A tool that
// deletes entries in place would raise "removed"; the lookup only checks the difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/file_position.h"
#include "engine/filter.h"

namespace filter_format {

constexpr std::size_t header_size = 64;
constexpr std::size_t bucket_size = 16;
constexpr unsigned char magic[4] = {'T', 'V', 'K', '0'};
constexpr std::uint64_t byte_order_mark = 0x0807060504030201u;
constexpr std::uint64_t max_capacity = 0x3FFFFFFFCu;  // 4 x (2^32 - 1) buckets
constexpr int max_entries_per_bucket = 4;

// Top-bit tags of the 2- and 3-entry buckets and the number of 4-entry combinations.
constexpr std::uint64_t tag_two = 0x3D;    // 111101 in bits 122..127
constexpr std::uint64_t tag_three = 0x1F;  // 11111 in bits 123..127
constexpr unsigned combinations = 3876;    // non-decreasing sequences of four 4-bit numbers

}  // namespace filter_format

struct FilterHeader {
    unsigned char magic[4];
    unsigned full_threshold;
    unsigned bucket_capacity;
    unsigned hash_type;
    std::uint64_t byte_order_mark;
    std::uint64_t capacity;
    std::uint64_t first_counter;   // entries removed
    std::uint64_t second_counter;  // entries added
};

// Why a filter file cannot be used; none when it can.
enum class FilterFault {
    none,
    cannot_open,
    cannot_read_header,
    magic,
    full_threshold,
    bucket_capacity,
    byte_order_mark,
    capacity,
    counters,
    hash_type,
    cannot_seek,
    length,
    unwritten,
};
const char *filter_fault_text(FilterFault fault);

void decode_filter_header(const unsigned char bytes[filter_format::header_size],
                          FilterHeader *header);
void encode_filter_header(const FilterHeader &header,
                          unsigned char bytes[filter_format::header_size]);
// The header rules, in the order the lookup applies them.
FilterFault validate_filter_header(const FilterHeader &header);

// Bytes read at the start and at the end of the buckets (or all of them, when fewer) to tell a
// file whose buckets were never written: a copy cut short where the file system had given it
// its length first, zeros where a crash lost data that was never flushed. Such a file has a
// valid header and length and finds nothing, so every password would pass it.
inline constexpr std::size_t unwritten_probe_size = 256;
std::size_t unwritten_probe_bytes(const FilterHeader &header);
// FilterFault::unwritten when the header counts entries for at least half of the capacity (a
// built filter is fuller) and either probe holds only empty buckets (sixteen empty buckets in a
// row are not seen in a filter that full); none otherwise.
FilterFault check_written_buckets(const FilterHeader &header, const unsigned char *first,
                                  const unsigned char *last, std::size_t probe);

// The digest the filter stores for a password under hash_type 1 (MD4 of the bytes) or 2 (MD4
// of the bytes as code page 1252 turned into UTF-16LE), up to the first CR, LF or NUL.
// Returns false for an unknown hash type.
bool password_digest(unsigned hash_type, const char *password, unsigned char digest[16]);

// Index value, buckets and fingerprint of a digest, for a table of n buckets.
std::uint32_t filter_index_value(const unsigned char digest[16]);
std::uint64_t filter_fingerprint(const unsigned char digest[16]);
inline std::uint64_t filter_first_bucket(std::uint32_t index_value, std::uint64_t n) {
    return (std::uint64_t(index_value) * n) >> 32;
}
// The other bucket of a fingerprint in bucket b; applying it twice gives b back.
inline std::uint64_t filter_other_bucket(std::uint64_t b, std::uint64_t fingerprint,
                                         std::uint64_t n) {
    std::uint64_t step = ((fingerprint & 0xFFFFFFFFu) * n) >> 32;
    std::int64_t other = std::int64_t(n) - 1 - std::int64_t(b) - std::int64_t(step);
    return other < 0 ? std::uint64_t(other + std::int64_t(n)) : std::uint64_t(other);
}

// The fingerprint of the known-answer test string under each hash type (built in).
std::uint64_t filter_known_answer(unsigned hash_type);
// The known-answer test string: 15 bytes and a closing NUL.
extern const char filter_test_string[16];

// Decodes the 4-bit tops t0 <= t1 <= t2 <= t3 from a combination number c (1..3876).
void decode_combination(unsigned c, unsigned tops[4]);
// The combination number (1..3876) of a non-decreasing sequence of four 4-bit numbers.
unsigned encode_combination(const unsigned tops[4]);

// What unpack_bucket gives for a bucket that breaks the format.
inline constexpr int malformed_bucket = -1;
// Entries of a 16-byte bucket: their count (0..4), or malformed_bucket.
int unpack_bucket(const unsigned char bytes[filter_format::bucket_size],
                  std::uint64_t entries[filter_format::max_entries_per_bucket]);
// Packs 1..4 fingerprints in the narrowest encoding that holds them (an empty bucket is all
// zeros). The fingerprints are cut to that encoding's width; their order does not matter.
void pack_bucket(const std::uint64_t *fingerprints, int count,
                 unsigned char bytes[filter_format::bucket_size]);

// The width over which an entry is compared with a fingerprint: it narrows with the entry's
// value and the file's bucket capacity.
int filter_compare_width(std::uint64_t entry, unsigned bucket_capacity);
// Whether a bucket entry stands for the fingerprint: equal over the entry's width.
bool filter_entry_matches(std::uint64_t entry, std::uint64_t fingerprint,
                          unsigned bucket_capacity);

// Test hook (absent from the filter package's build of the engine): while set, every digest
// computed for the filter comes out damaged, so that the known-answer test can be seen to fail.
void set_filter_digest_fault(bool on);

// Reading a filter file (engine/filter.cpp).

// An open filter whose header and length passed validation.
struct FilterFile {
    std::FILE *file = nullptr;
    FilterHeader header{};
    std::uint64_t buckets = 0;
};

// Opens the file with the random-access hint and unbuffered, reads and validates the header
// and checks the length. On success `file` owns the open file; on failure nothing stays open.
// `header` (may be nullptr) receives the header fields whenever 64 bytes could be read.
FilterFault open_filter(const char *path, FilterFile *file, FilterHeader *header = nullptr);
void close_filter(FilterFile *file);

// Reads exactly `size` bytes at the current position, in as many reads as needed.
bool read_exact(std::FILE *file, void *buffer, std::size_t size);

// What one bucket says about a fingerprint.
enum class BucketRead {
    found,
    not_found,       // and the bucket is not full: the entry would be here
    not_found_full,  // and the bucket is full: the entry may be in its other bucket
    failed,          // the bucket cannot be read or breaks the format
};
BucketRead read_bucket(const FilterFile &file, std::uint64_t bucket, std::uint64_t fingerprint);
// What 16 bucket bytes say about a fingerprint under the file's header (never `failed` unless
// the bucket breaks the format or holds more entries than the header allows).
BucketRead judge_bucket(const unsigned char bytes[filter_format::bucket_size],
                        const FilterHeader &header, std::uint64_t fingerprint);

// filter_found, filter_not_found or filter_failed; both end with the known-answer test.
int filter_lookup(const FilterFile &file, const char *password);
int filter_lookup_digest(const FilterFile &file, const unsigned char digest[16]);
