// Building binary filter files: reading entries, placing them in a cuckoo table, writing the
// file. A library piece of the tool so that tests can drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

enum class FilterInput { plain, nt, md4 };

// Reads lines from a stream in large blocks. The text a line occupied is wiped before the
// buffer is refilled and when the reader goes away, since lines may be passwords.
class LineReader {
public:
    explicit LineReader(std::FILE *stream, std::size_t max_line = std::size_t(1) << 20);
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its LF (a CR before it is kept) and NUL-terminated in place.
    // Returns false at the end of input. A line longer than max_line sets too_long().
    bool next(char *&line, std::size_t &length);
    bool too_long() const { return too_long_; }
    bool failed() const { return failed_; }
    std::uint64_t line_number() const { return line_number_; }

private:
    std::FILE *stream_;
    char *buffer_ = nullptr;
    std::size_t size_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false, too_long_ = false, failed_ = false;
    std::uint64_t line_number_ = 0;
};

// Parses "32 hex digits[:count]" (case ignored, a final CR allowed). On failure returns false
// and says why in `why`.
bool parse_digest_line(const char *line, std::size_t length, unsigned char digest[16],
                       std::string &why);

// What each entry needs for the table: its index value and its 64-bit fingerprint.
#pragma pack(push, 1)
struct SpoolEntry {
    std::uint32_t index_value;
    std::uint64_t fingerprint;
};
#pragma pack(pop)
static_assert(sizeof(SpoolEntry) == 12);

// The entries read so far, 12 bytes each, grown without ever holding two copies.
class FilterSpool {
public:
    FilterSpool() = default;
    ~FilterSpool();
    FilterSpool(const FilterSpool &) = delete;
    FilterSpool &operator=(const FilterSpool &) = delete;

    bool reserve(std::size_t count);
    bool add_digest(const unsigned char digest[16]);
    std::size_t size() const { return size_; }
    SpoolEntry *data() { return entries_; }
    // Sorts by index value and fingerprint and drops repeated entries; returns how many went.
    std::size_t sort_unique();
    void release();

private:
    SpoolEntry *entries_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
    [[maybe_unused]] bool mapped_ = false;  // used on Linux only
};

// Called now and then with a phase name, the work done and the total (0 when unknown).
using FilterProgress = std::function<void(const char *phase, std::uint64_t done,
                                          std::uint64_t total)>;

// Reads every line of `stream` into the spool. Empty lines are skipped. Returns false with a
// message naming the line on bad input, or on a read error or lack of memory.
bool read_filter_input(std::FILE *stream, FilterInput input, unsigned hash_type,
                       FilterSpool &spool, std::uint64_t &lines, std::string &error,
                       const FilterProgress &progress = {});

struct FilterBuildOptions {
    unsigned hash_type = 2;
    unsigned bucket_capacity = 4;
    int full_threshold = -1;  // -1: the bucket capacity
};

struct FilterBuildReport {
    std::uint64_t entries = 0;      // distinct entries stored
    std::uint64_t duplicates = 0;   // entries dropped as repeats
    std::uint64_t buckets = 0;
    std::uint64_t capacity = 0;     // the header's capacity: 4 x buckets
    std::uint64_t file_size = 0;
    unsigned resizes = 0;           // times the table had to grow before every entry fitted
    double fill = 0;                // entries / capacity
    double false_positive_rate = 0; // expected, for a random password not in the filter
};

// Sizes the table from the spool, places every entry, writes the file beside `path` under a
// temporary name and renames it into place. The spool is sorted and emptied. On failure
// nothing is left at `path` or beside it, and `error` says what went wrong.
bool write_filter(FilterSpool &spool, const std::string &path, const FilterBuildOptions &options,
                  FilterBuildReport &report, std::string &error,
                  const FilterProgress &progress = {});
