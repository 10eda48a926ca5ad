#include "tools/filter_builder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/filter_format.h"
#include "engine/wipe.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The table is read and written at random: huge pages spare most of the address
// translation misses that would otherwise dominate. Only a hint.
void advise_huge_pages(void *start, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = std::uintptr_t(2) << 20;
    std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
    std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)start;
    (void)size;
#endif
}

}  // namespace

// ---- Reading lines

LineReader::LineReader(std::FILE *stream, std::size_t max_line)
    : stream_(stream), size_(std::max<std::size_t>(max_line, 4096) * 2) {
    buffer_ = static_cast<char *>(std::malloc(size_ + 1));
    if (buffer_ == nullptr)
        failed_ = true;
}

LineReader::~LineReader() {
    if (buffer_ != nullptr) {
        secure_wipe(buffer_, size_ + 1);
        std::free(buffer_);
    }
}

bool LineReader::next(char *&line, std::size_t &length) {
    if (buffer_ == nullptr || too_long_)
        return false;
    for (;;) {
        char *start = buffer_ + begin_;
        char *newline = static_cast<char *>(std::memchr(start, '\n', end_ - begin_));
        if (newline != nullptr || (eof_ && begin_ < end_)) {
            std::size_t found = newline != nullptr ? std::size_t(newline - start) : end_ - begin_;
            if (found > size_ / 2) {
                too_long_ = true;
                ++line_number_;
                return false;
            }
            start[found] = '\0';
            line = start;
            length = found;
            begin_ += newline != nullptr ? found + 1 : found;
            ++line_number_;
            return true;
        }
        if (eof_)
            return false;
        if (end_ - begin_ > size_ / 2) {
            too_long_ = true;
            ++line_number_;
            return false;
        }
        // Move the partial line to the front, wipe what was consumed, and read more.
        std::size_t rest = end_ - begin_;
        std::memmove(buffer_, buffer_ + begin_, rest);
        secure_wipe(buffer_ + rest, end_ - rest);
        begin_ = 0;
        end_ = rest;
        std::size_t got = std::fread(buffer_ + end_, 1, size_ - end_, stream_);
        end_ += got;
        if (got == 0) {
            eof_ = true;
            if (std::ferror(stream_)) {
                failed_ = true;
                return false;
            }
        }
    }
}

// ---- Digest lines

namespace {

struct HexTable {
    signed char value[256];
};
constexpr HexTable make_hex_table() {
    HexTable table{};
    for (int i = 0; i < 256; ++i)
        table.value[i] = -1;
    for (int i = 0; i < 10; ++i)
        table.value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        table.value['a' + i] = static_cast<signed char>(10 + i);
        table.value['A' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}
constexpr HexTable hex = make_hex_table();

// 32 hexadecimal digits into 16 bytes; false when any is not a digit.
bool decode_hex32(const unsigned char *text, unsigned char digest[16]) {
#if defined(__SSE2__)
    // Sixteen digits at a time: a digit's value is c - '0' or (c | 0x20) - 'a' + 10, and each
    // pair of values joins into one byte.
    const __m128i zero = _mm_set1_epi8('0' - 1), nine = _mm_set1_epi8('9' + 1);
    const __m128i a = _mm_set1_epi8('a' - 1), f = _mm_set1_epi8('f' + 1);
    const __m128i lower = _mm_set1_epi8(0x20);
    __m128i joined[2];
    int valid = 0xFFFF;
    for (int half = 0; half < 2; ++half) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16 * half));
        __m128i l = _mm_or_si128(c, lower);
        __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, zero), _mm_cmplt_epi8(c, nine));
        __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(l, a), _mm_cmplt_epi8(l, f));
        valid &= _mm_movemask_epi8(_mm_or_si128(digit, letter));
        __m128i value = _mm_or_si128(
            _mm_and_si128(digit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
            _mm_andnot_si128(digit, _mm_sub_epi8(l, _mm_set1_epi8('a' - 10))));
        // In each 16-bit lane the first digit is the low byte: it becomes the high nibble.
        joined[half] = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(value, 4), _mm_set1_epi16(0xF0)),
                                    _mm_srli_epi16(value, 8));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(digest), _mm_packus_epi16(joined[0], joined[1]));
    return valid == 0xFFFF;
#else
    int invalid = 0;
    for (int i = 0; i < 16; ++i) {
        int high = hex.value[text[2 * i]], low = hex.value[text[2 * i + 1]];
        invalid |= high | low;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return invalid >= 0;
#endif
}

}  // namespace

bool parse_digest_line(const char *line, std::size_t length, unsigned char digest[16],
                       std::string &why) {
    if (length > 0 && line[length - 1] == '\r')
        --length;
    const auto *bytes = reinterpret_cast<const unsigned char *>(line);
    // The common case in one pass: 32 digits, then the end of the line or a count.
    if (length == 32 || (length > 33 && line[32] == ':')) {
        int invalid = decode_hex32(bytes, digest) ? 0 : -1;
        for (std::size_t i = 33; i < length; ++i)
            invalid |= (line[i] < '0' || line[i] > '9') ? -1 : 0;
        if (invalid >= 0)
            return true;
    }
    std::size_t digits = 0;
    while (digits < length && hex.value[bytes[digits]] >= 0)
        ++digits;
    if (digits != 32 || (length > 32 && line[32] != ':')) {
        if (digits < length && line[digits] != ':')
            why = "character " + std::to_string(digits + 1) +
                  " is not a hexadecimal digit (32 hexadecimal digits expected, optionally "
                  "followed by \":\" and a count)";
        else
            why = std::to_string(digits) + " hexadecimal digits where 32 are expected";
        return false;
    }
    if (length > 32) {
        if (length == 33) {
            why = "no count after \":\"";
            return false;
        }
        for (std::size_t i = 33; i < length; ++i)
            if (line[i] < '0' || line[i] > '9') {
                why = "the count after \":\" is not a decimal number";
                return false;
            }
    }
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(hex.value[bytes[2 * i]] << 4 |
                                               hex.value[bytes[2 * i + 1]]);
    return true;
}

// ---- The spool

FilterSpool::~FilterSpool() { release(); }

// On Linux the spool lives in one reservation of address space big enough for the most
// entries a filter can take (48 GiB, not backed until touched), so growing it never copies,
// and it gets huge pages, which the random reads of the table's building want.
#if defined(__linux__) && defined(MAP_NORESERVE)
constexpr std::size_t spool_reservation = std::size_t(0xFFFFFFFFu) * sizeof(SpoolEntry);
#endif

void FilterSpool::release() {
#if defined(__linux__) && defined(MAP_NORESERVE)
    if (mapped_) {
        munmap(entries_, spool_reservation);
        mapped_ = false;
        entries_ = nullptr;
    }
#endif
    std::free(entries_);
    entries_ = nullptr;
    size_ = capacity_ = 0;
}

bool FilterSpool::reserve(std::size_t count) {
    if (count <= capacity_)
        return true;
    if (count > SIZE_MAX / sizeof(SpoolEntry))
        return false;
#if defined(__linux__) && defined(MAP_NORESERVE)
    if (entries_ == nullptr && count <= 0xFFFFFFFFu) {
        void *reserved = mmap(nullptr, spool_reservation, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved != MAP_FAILED) {
            madvise(reserved, spool_reservation, MADV_HUGEPAGE);
            entries_ = static_cast<SpoolEntry *>(reserved);
            mapped_ = true;
        }
    }
    if (mapped_) {
        if (count > 0xFFFFFFFFu)
            return false;
        capacity_ = count;
        return true;
    }
#endif
    void *grown = std::realloc(entries_, count * sizeof(SpoolEntry));
    if (grown == nullptr)
        return false;
    entries_ = static_cast<SpoolEntry *>(grown);
    capacity_ = count;
    return true;
}

bool FilterSpool::add_digest(const unsigned char digest[16]) {
    if (size_ == capacity_ && !reserve(capacity_ < 1024 ? 1024 : capacity_ + capacity_ / 2))
        return false;
    entries_[size_].index_value = filter_index_value(digest);
    entries_[size_].fingerprint = filter_fingerprint(digest);
    ++size_;
    return true;
}

namespace {

inline bool entry_less(const SpoolEntry &a, const SpoolEntry &b) {
    std::uint32_t ax = a.index_value, bx = b.index_value;
    if (ax != bx)
        return ax < bx;
    std::uint64_t af = a.fingerprint, bf = b.fingerprint;
    return af < bf;
}

// In-place radix sort on the index value, a byte at a time from the top, finishing small
// ranges by comparison: no second buffer of the spool's size is needed.
void sort_entries(SpoolEntry *entries, std::size_t count, int shift) {
    if (shift < 0 && count >= 32) {
        std::sort(entries, entries + count, entry_less);  // many equal index values
        return;
    }
    if (count < 32) {
        // Small ranges: insertion sort on the whole key.
        for (std::size_t i = 1; i < count; ++i) {
            SpoolEntry moving = entries[i];
            std::size_t j = i;
            for (; j > 0 && entry_less(moving, entries[j - 1]); --j)
                entries[j] = entries[j - 1];
            entries[j] = moving;
        }
        return;
    }
    constexpr int digit_bits = 8;
    constexpr std::size_t radix = std::size_t(1) << digit_bits;
    auto digit = [shift](const SpoolEntry &e) {
        return std::size_t(e.index_value >> shift) & (radix - 1);
    };
    std::size_t counts[radix] = {}, next[radix], end[radix];
    for (std::size_t i = 0; i < count; ++i)
        ++counts[digit(entries[i])];
    std::size_t position = 0;
    for (std::size_t b = 0; b < radix; ++b) {
        next[b] = position;
        position += counts[b];
        end[b] = position;
    }
    for (std::size_t b = 0; b < radix; ++b) {
        while (next[b] < end[b]) {
            SpoolEntry moving = entries[next[b]];
            std::size_t d = digit(moving);
            while (d != b) {
                std::swap(moving, entries[next[d]++]);
                d = digit(moving);
            }
            entries[next[b]++] = moving;
        }
    }
    position = 0;
    for (std::size_t b = 0; b < radix; ++b) {
        sort_entries(entries + position, counts[b], shift - digit_bits);
        position += counts[b];
    }
}

}  // namespace

std::size_t FilterSpool::sort_unique() {
    if (size_ == 0)
        return 0;
    sort_entries(entries_, size_, 24);
    std::size_t kept = 1;
    for (std::size_t i = 1; i < size_; ++i) {
        if (entries_[i].index_value != entries_[kept - 1].index_value ||
            entries_[i].fingerprint != entries_[kept - 1].fingerprint)
            entries_[kept++] = entries_[i];
    }
    std::size_t dropped = size_ - kept;
    size_ = kept;
    return dropped;
}

// ---- Reading the input

bool read_filter_input(std::FILE *stream, FilterInput input, unsigned hash_type,
                       FilterSpool &spool, std::uint64_t &lines, std::string &error,
                       const FilterProgress &progress) {
    LineReader reader(stream);
    char *line;
    std::size_t length;
    unsigned char digest[16];
    std::string why;
    lines = 0;
    bool ok = true;
    while (reader.next(line, length)) {
        if ((lines++ & 0xFFFFF) == 0 && progress)
            progress("reading", spool.size(), 0);
        if (length == 0 || (length == 1 && line[0] == '\r'))
            continue;
        if (input == FilterInput::plain) {
            if (!password_digest(hash_type, line, digest)) {
                error = "unknown hash type";
                ok = false;
                break;
            }
        } else if (!parse_digest_line(line, length, digest, why)) {
            error = "line " + std::to_string(reader.line_number()) + ": " + why;
            ok = false;
            break;
        }
        if (spool.size() >= 0xFFFFFFFFu) {
            error = "more than 4294967295 entries";
            ok = false;
            break;
        }
        if (!spool.add_digest(digest)) {
            error = "out of memory after " + std::to_string(spool.size()) + " entries";
            ok = false;
            break;
        }
    }
    secure_wipe(digest, sizeof digest);
    if (!ok)
        return false;
    if (reader.too_long()) {
        error = "line " + std::to_string(reader.line_number()) + ": longer than 1 MiB";
        return false;
    }
    if (reader.failed()) {
        error = "the input cannot be read";
        return false;
    }
    if (progress)
        progress("reading", spool.size(), spool.size());
    return true;
}

// ---- Placing the entries

namespace {

// Target fill of the table for each bucket capacity: close to what two-choice cuckoo tables
// with buckets of that size can reach, leaving room for the random walk to end quickly.
double target_fill(unsigned bucket_capacity) {
    switch (bucket_capacity) {
    case 2: return 0.86;
    case 3: return 0.93;
    default: return 0.951;
    }
}

constexpr unsigned slots_per_bucket = 4;  // the table's slot area per bucket = 16 bytes
constexpr int max_kicks = 4000;

// The table: four 32-bit slots per bucket, holding an entry's number plus one (0 is empty).
// Its 16 bytes per bucket become the packed bucket in place, so the file's bucket area is
// written straight from it.
struct CuckooTable {
    std::uint32_t *slots = nullptr;
    std::uint64_t buckets = 0;
    unsigned capacity = 4;
    std::uint64_t random = 0x9E3779B97F4A7C15u;

    ~CuckooTable() { std::free(slots); }

    bool allocate(std::uint64_t n) {
        std::free(slots);
        buckets = n;
        slots = static_cast<std::uint32_t *>(std::calloc(n, slots_per_bucket * sizeof(std::uint32_t)));
        if (slots != nullptr)
            advise_huge_pages(slots, n * slots_per_bucket * sizeof(std::uint32_t));
        return slots != nullptr;
    }

    std::uint64_t next_random() {
        random ^= random >> 12;
        random ^= random << 25;
        random ^= random >> 27;
        return random * 0x2545F4914F6CDD1Du;
    }

    bool try_put(std::uint64_t bucket, std::uint32_t id) {
        std::uint32_t *s = slots + bucket * slots_per_bucket;
        for (unsigned i = 0; i < capacity; ++i)
            if (s[i] == 0) {
                s[i] = id;
                return true;
            }
        return false;
    }

    void prefetch_bucket(std::uint64_t bucket) const {
        __builtin_prefetch(slots + bucket * slots_per_bucket, 1);
    }

    // Places every entry (numbered from 1): in its first bucket if there is room, else in its
    // second, else by evicting entries along a random walk. An entry only ever sits in its
    // second bucket while its first is full, and buckets never lose entries, so the lookup,
    // which reads the second bucket only behind a full first one, finds every entry.
    //
    // The walks touch memory at random, so several run side by side, each a step at a time:
    // a step asks for the memory its next step needs, and the other walks' steps run while
    // it arrives. Each step leaves the table consistent, so the walks never disturb one
    // another's correctness.
    bool place_all(const SpoolEntry *entries, std::uint64_t count, const FilterProgress &progress) {
        enum class Stage { idle, second, evict, other, put };
        struct Walk {
            Stage stage = Stage::idle;
            std::uint32_t moving = 0;
            std::uint64_t bucket = 0;
            int kicks = 0;
        };
        constexpr int lanes = 16;
        Walk walks[lanes];
        std::uint64_t next = 1;
        int busy = 0;
        for (;;) {
            for (Walk &walk : walks) {
                switch (walk.stage) {
                case Stage::idle:
                    // Most entries fit their first bucket, which comes in order.
                    while (next <= count) {
                        std::uint32_t id = std::uint32_t(next++);
                        if ((id & 0xFFFFF) == 0 && progress)
                            progress("placing", id, count);
                        const SpoolEntry &entry = entries[id - 1];
                        std::uint64_t first = filter_first_bucket(entry.index_value, buckets);
                        if (try_put(first, id))
                            continue;
                        walk.moving = id;
                        walk.bucket = filter_other_bucket(first, entry.fingerprint, buckets);
                        walk.kicks = 0;
                        prefetch_bucket(walk.bucket);
                        walk.stage = Stage::second;
                        ++busy;
                        break;
                    }
                    break;
                case Stage::second:
                    if (try_put(walk.bucket, walk.moving)) {
                        walk.stage = Stage::idle;
                        --busy;
                        break;
                    }
                    [[fallthrough]];
                case Stage::evict: {
                    if (++walk.kicks > max_kicks)
                        return false;
                    std::uint64_t pick = ((next_random() >> 32) * capacity) >> 32;
                    std::uint32_t &slot = slots[walk.bucket * slots_per_bucket + pick];
                    std::swap(walk.moving, slot);
                    __builtin_prefetch(&entries[walk.moving - 1]);
                    walk.stage = Stage::other;
                    break;
                }
                case Stage::other:
                    walk.bucket = filter_other_bucket(
                        walk.bucket, entries[walk.moving - 1].fingerprint, buckets);
                    prefetch_bucket(walk.bucket);
                    walk.stage = Stage::put;
                    break;
                case Stage::put:
                    if (try_put(walk.bucket, walk.moving)) {
                        walk.stage = Stage::idle;
                        --busy;
                    } else {
                        walk.stage = Stage::evict;
                    }
                    break;
                }
            }
            if (busy == 0 && next > count)
                return true;
        }
    }
};

std::uint64_t buckets_for(std::uint64_t entries, unsigned bucket_capacity) {
    double wanted = double(entries) / (bucket_capacity * target_fill(bucket_capacity));
    std::uint64_t n = std::uint64_t(wanted) + 1;
    return n;
}

#ifdef _WIN32
std::FILE *create_temp_beside(const std::string &path, std::string &temp) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(attempt);
        int fd = _open(temp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            std::FILE *file = _fdopen(fd, "wb");
            if (file == nullptr) {
                _close(fd);
                std::remove(temp.c_str());
            }
            return file;
        }
        if (errno != EEXIST)
            break;
    }
    temp.clear();
    return nullptr;
}

bool replace_file(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool flush_to_disk(std::FILE *file) { return _commit(_fileno(file)) == 0; }
#else
std::FILE *create_temp_beside(const std::string &path, std::string &temp) {
    std::string name = path + ".tmp-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) {
        temp.clear();
        return nullptr;
    }
    temp = name;
    // mkstemp makes the file private; a filter is read by whoever checks passwords.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0644 & ~mask);
    std::FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        std::remove(temp.c_str());
        temp.clear();
    }
    return file;
}

bool replace_file(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool flush_to_disk(std::FILE *file) { return fsync(fileno(file)) == 0; }
#endif

// An interrupt while the temporary file exists removes it before the program ends, so that
// nothing is left behind beside the output.
char interrupted_temp[4096];

extern "C" void remove_temp_and_exit(int signal_number) {
#ifdef _WIN32
    _unlink(interrupted_temp);
#else
    unlink(interrupted_temp);
#endif
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

class TempFileGuard {
public:
    explicit TempFileGuard(const std::string &temp) {
        if (temp.size() >= sizeof interrupted_temp)
            return;
        std::memcpy(interrupted_temp, temp.c_str(), temp.size() + 1);
        previous_interrupt_ = std::signal(SIGINT, remove_temp_and_exit);
        previous_terminate_ = std::signal(SIGTERM, remove_temp_and_exit);
        active_ = true;
    }
    ~TempFileGuard() { renamed(); }
    void renamed() {
        if (!active_)
            return;
        std::signal(SIGINT, previous_interrupt_);
        std::signal(SIGTERM, previous_terminate_);
        active_ = false;
    }

private:
    bool active_ = false;
    void (*previous_interrupt_)(int) = SIG_DFL;
    void (*previous_terminate_)(int) = SIG_DFL;
};

}  // namespace

bool write_filter(FilterSpool &spool, const std::string &path, const FilterBuildOptions &options,
                  FilterBuildReport &report, std::string &error, const FilterProgress &progress) {
    report = FilterBuildReport{};
    const unsigned capacity = options.bucket_capacity;
    if (capacity < 2 || capacity > 4) {
        error = "the bucket capacity must be 2, 3 or 4";
        return false;
    }
    if (options.hash_type != 1 && options.hash_type != 2) {
        error = "the hash type must be 1 or 2";
        return false;
    }
    unsigned threshold = options.full_threshold < 0 ? capacity : unsigned(options.full_threshold);
    if (threshold > capacity) {
        error = "the threshold must not exceed the bucket capacity";
        return false;
    }

    if (progress)
        progress("sorting", 0, spool.size());
    report.duplicates = spool.sort_unique();
    const std::uint64_t count = spool.size();
    const SpoolEntry *entries = spool.data();

    CuckooTable table;
    table.capacity = capacity;
    std::uint64_t n = std::max<std::uint64_t>(1, buckets_for(count, capacity));
    const std::uint64_t first_size = n;
    for (;;) {
        if (n > filter_format::max_capacity / 4) {
            error = "too many entries for one filter file";
            return false;
        }
        if (!table.allocate(n)) {
            error = "out of memory for a table of " + std::to_string(n) + " buckets";
            return false;
        }
        if (table.place_all(entries, count, progress))
            break;
        // The table cannot grow in place (a bucket keeps no bits of its index): start over
        // with more buckets. Random entries need this rarely, if ever; entries that keep
        // failing share both their buckets with too many others (crafted digests), and more
        // buckets would not help them.
        if (n >= 4 * first_size) {
            error = "the entries cannot be placed even at a quarter of the usual fill: too "
                    "many of them share their buckets (more than " +
                    std::to_string(2 * capacity) + " share both)";
            return false;
        }
        ++report.resizes;
        n += report.resizes <= 3 ? n / 50 + 1 : n / 4 + 1;
    }
    if (progress)
        progress("placing", count, count);

    // Pack each bucket in place and total up the expected false-positive rate: a random
    // fingerprint matches an entry with probability 2^-width, and the second bucket is read
    // behind a full first one.
    static constexpr int cut_widths[5] = {0, 64, 61, 41, 33};
    auto match_chance = [](int width) {
        static const double chance[4] = {std::ldexp(1.0, -33), std::ldexp(1.0, -41),
                                         std::ldexp(1.0, -61), std::ldexp(1.0, -64)};
        return chance[width == 33 ? 0 : width == 41 ? 1 : width == 61 ? 2 : 3];
    };
    double match_sum = 0;
    std::uint64_t full_buckets = 0;
    constexpr std::uint64_t ahead = 16;
    for (std::uint64_t b = 0; b < n; ++b) {
        // Entries that sit in their second bucket lie anywhere in the spool.
        if (b + ahead < n) {
            const std::uint32_t *later = table.slots + (b + ahead) * slots_per_bucket;
            for (unsigned i = 0; i < capacity; ++i)
                if (later[i] != 0)
                    __builtin_prefetch(&entries[later[i] - 1]);
        }
        std::uint32_t *s = table.slots + b * slots_per_bucket;
        std::uint64_t fingerprints[4];
        int k = 0;
        for (unsigned i = 0; i < capacity && s[i] != 0; ++i)
            fingerprints[k++] = entries[s[i] - 1].fingerprint;
        unsigned char packed[filter_format::bucket_size];
        pack_bucket(fingerprints, k, packed);
        std::memcpy(s, packed, sizeof packed);
        for (int i = 0; i < k; ++i) {
            int width = cut_widths[k];
            std::uint64_t stored = width == 64 ? fingerprints[i]
                                               : fingerprints[i] & ((std::uint64_t(1) << width) - 1);
            match_sum += match_chance(filter_compare_width(stored, capacity));
        }
        if (unsigned(k) >= threshold)
            ++full_buckets;
    }
    double per_bucket = match_sum / double(n);
    report.false_positive_rate = per_bucket * (1.0 + double(full_buckets) / double(n));
    spool.release();

    FilterHeader header{};
    std::memcpy(header.magic, filter_format::magic, 4);
    header.full_threshold = threshold;
    header.bucket_capacity = capacity;
    header.hash_type = options.hash_type;
    header.byte_order_mark = filter_format::byte_order_mark;
    header.capacity = 4 * n;
    header.first_counter = 0;
    header.second_counter = count;
    unsigned char header_bytes[filter_format::header_size];
    encode_filter_header(header, header_bytes);

    std::string temp;
    std::FILE *out = create_temp_beside(path, temp);
    if (out == nullptr) {
        error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    TempFileGuard guard(temp);
    bool ok = std::fwrite(header_bytes, 1, sizeof header_bytes, out) == sizeof header_bytes;
    const auto *bytes = reinterpret_cast<const unsigned char *>(table.slots);
    const std::uint64_t total = n * filter_format::bucket_size;
    const std::uint64_t chunk = std::uint64_t(64) << 20;
    for (std::uint64_t done = 0; ok && done < total; done += chunk) {
        std::size_t size = std::size_t(std::min(chunk, total - done));
        ok = std::fwrite(bytes + done, 1, size, out) == size;
        if (progress)
            progress("writing", done + size, total);
    }
    ok = ok && std::fflush(out) == 0 && flush_to_disk(out);
    int saved_errno = errno;
    ok = (std::fclose(out) == 0) && ok;
    if (ok)
        ok = replace_file(temp, path);
    else
        errno = saved_errno;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    guard.renamed();

    report.entries = count;
    report.buckets = n;
    report.capacity = 4 * n;
    report.file_size = filter_format::header_size + total;
    report.fill = double(count) / double(4 * n);
    return true;
}
