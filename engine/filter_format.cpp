// The binary filter file's format: its header and its rules, the coding of buckets, and the
// hashing that places a password in the table. No file is read here (engine/filter.cpp).
#include "engine/filter_format.h"

#include <cstring>
#include <utility>

#include "engine/md4.h"
#include "engine/wipe.h"

using namespace filter_format;

namespace {

#ifndef TOLVANIC_NO_TEST_HOOKS
// Thread-local, so a test that damages digests on its own thread leaves those computed on other
// threads intact.
thread_local bool digest_fault = false;
#endif

// Known answers: the fingerprints of filter_test_string under hash types 1 and 2.
constexpr std::uint64_t known_answer_md4 = 0x8c6420f439de2000u;
constexpr std::uint64_t known_answer_nt = 0x26bd9256ff7e052eu;

std::uint64_t read_le64(const unsigned char *bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

void write_le64(unsigned char *bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Width 64 is a case of its own because shifting a 64-bit value by 64 is undefined; low_bits(4)
// gives 15.
constexpr std::uint64_t low_bits(int width) {
    return width >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << width) - 1;
}

// Bits pos .. pos + width - 1 of V = H:L.
std::uint64_t get_bits(std::uint64_t high, std::uint64_t low, int pos, int width) {
    // Only a field that crosses bit 64 reaches the last branch, so pos is 1..63 there and both
    // shifts are defined. The 61-bit field at 61 takes 3 bits from low and 58 from high.
    std::uint64_t value;
    if (pos >= 64)
        value = high >> (pos - 64);
    else if (pos + width <= 64)
        value = low >> pos;
    else
        value = (low >> pos) | (high << (64 - pos));
    return value & low_bits(width);
}

// The value is ORed in without a mask, so it must already be cut to its width and its target bits
// must still be zero.
void put_bits(std::uint64_t &high, std::uint64_t &low, int pos, std::uint64_t value) {
    if (pos >= 64) {
        high |= value << (pos - 64);
    } else {
        low |= value << pos;
        // At pos 0 the value lies wholly in low, and a shift by 64 would be undefined.
        if (pos > 0)
            high |= value >> (64 - pos);
    }
}

// Binomial tables of the combination decoding: C(18 - t, 3) and C(17 - t, 2) for t = 0..15.
constexpr unsigned binomial(unsigned a, unsigned b) {
    // After step i the running product is C(a - b + i, i), a whole number, so the division leaves
    // no remainder.
    unsigned long long result = 1;
    for (unsigned i = 1; i <= b; ++i)
        result = result * (a - b + i) / i;
    return static_cast<unsigned>(result);
}
// three[t] counts the non-decreasing triples of numbers from t to 15 and two[t] the pairs: what
// can follow once an earlier top is t. The _before arrays have 17 places because make_tables fills
// index t + 1, up to 16.
struct BinomialTables {
    unsigned three[16];
    unsigned two[16];
    // Running sums for the builder's encoding: the sequences that start below t.
    unsigned three_before[17];
    unsigned two_before[17];
    unsigned one_before[17];
};
constexpr BinomialTables make_tables() {
    BinomialTables tables{};
    for (unsigned t = 0; t < 16; ++t) {
        tables.three[t] = binomial(18 - t, 3);
        tables.two[t] = binomial(17 - t, 2);
        tables.three_before[t + 1] = tables.three_before[t] + tables.three[t];
        tables.two_before[t + 1] = tables.two_before[t] + tables.two[t];
        tables.one_before[t + 1] = tables.one_before[t] + (16 - t);
    }
    return tables;
}
constexpr BinomialTables tables = make_tables();
static_assert(tables.three[0] == 816 && tables.three[15] == 1);
static_assert(tables.two[0] == 136 && tables.two[15] == 1);
static_assert(binomial(19, 4) == combinations);

// Code page 1252 bytes 0x80..0x9F as UTF-16; the five unassigned bytes keep their value.
constexpr std::uint16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Stops at a line ending as well, so "ab\r\n" gives 2 and hashes like "ab".
std::size_t hashed_length(const char *password) {
    std::size_t length = 0;
    while (password[length] != '\0' && password[length] != '\r' && password[length] != '\n')
        ++length;
    return length;
}

}  // namespace

// The bytes straddle both ends of the range that cp1252_high converts, and 0x81 is one it leaves
// unchanged. A CR or LF in here would cut the hashed text short.
const char filter_test_string[16] = {'\x20', '0', '9', 'A', 'Z', 'a', 'z', '~', '\x7F',
                                     '\x80', '\x81', '\x9E', '\x9F', '\xA0', '\xFF', '\0'};

// Any type other than 1 gets the answer for type 2, so the type has to be validated beforehand.
std::uint64_t filter_known_answer(unsigned hash_type) {
    return hash_type == 1 ? known_answer_md4 : known_answer_nt;
}

#ifndef TOLVANIC_NO_TEST_HOOKS
void set_filter_digest_fault(bool on) { digest_fault = on; }
#endif

const char *filter_fault_text(FilterFault fault) {
    switch (fault) {
    case FilterFault::none: return "valid";
    case FilterFault::cannot_open: return "the file cannot be opened";
    case FilterFault::cannot_read_header: return "the 64-byte header cannot be read";
    case FilterFault::magic: return "the magic is not \"TVK0\"";
    case FilterFault::full_threshold: return "full_threshold is above bucket_capacity";
    case FilterFault::bucket_capacity: return "bucket_capacity is not 2, 3 or 4";
    case FilterFault::byte_order_mark: return "the byte-order mark is wrong";
    case FilterFault::capacity:
        return "capacity is not a multiple of 4 from 4 to 17179869180";
    case FilterFault::counters: return "the counters differ by more than capacity";
    case FilterFault::hash_type: return "hash_type is not 1 or 2";
    case FilterFault::cannot_seek: return "the file's length cannot be found";
    case FilterFault::length: return "the file's length is not 64 + 4 x capacity";
    case FilterFault::unwritten:
        return "the buckets at the start or the end of the file are empty though the header "
               "counts entries for them: the file was not written in full";
    }
    return "unknown fault";
}

// Bytes 7, 16..23 and 48..63 are passed over, and no value is judged until validate_filter_header.
void decode_filter_header(const unsigned char bytes[header_size], FilterHeader *header) {
    std::memcpy(header->magic, bytes, 4);
    header->full_threshold = bytes[4];
    header->bucket_capacity = bytes[5];
    header->hash_type = bytes[6];
    header->byte_order_mark = read_le64(bytes + 8);
    header->capacity = read_le64(bytes + 24);
    header->first_counter = read_le64(bytes + 32);
    header->second_counter = read_le64(bytes + 40);
}

void encode_filter_header(const FilterHeader &header, unsigned char bytes[header_size]) {
    std::memset(bytes, 0, header_size);
    std::memcpy(bytes, header.magic, 4);
    bytes[4] = static_cast<unsigned char>(header.full_threshold);
    bytes[5] = static_cast<unsigned char>(header.bucket_capacity);
    bytes[6] = static_cast<unsigned char>(header.hash_type);
    write_le64(bytes + 8, header.byte_order_mark);
    write_le64(bytes + 24, header.capacity);
    write_le64(bytes + 32, header.first_counter);
    write_le64(bytes + 40, header.second_counter);
}

std::size_t unwritten_probe_bytes(const FilterHeader &header) {
    const std::uint64_t body = 4 * header.capacity;
    return body < unwritten_probe_size ? static_cast<std::size_t>(body) : unwritten_probe_size;
}

FilterFault check_written_buckets(const FilterHeader &header, const unsigned char *first,
                                  const unsigned char *last, std::size_t probe) {
    const std::uint64_t entries = header.second_counter - header.first_counter;
    if (entries == 0 || 2 * entries < header.capacity)
        return FilterFault::none;
    unsigned char at_first = 0, at_last = 0;
    for (std::size_t k = 0; k < probe; ++k) {
        at_first |= first[k];
        at_last |= last[k];
    }
    return at_first == 0 || at_last == 0 ? FilterFault::unwritten : FilterFault::none;
}

FilterFault validate_filter_header(const FilterHeader &header) {
    if (std::memcmp(header.magic, magic, 4) != 0)
        return FilterFault::magic;
    // Tested before the range of bucket_capacity, so a threshold of 6 with a capacity of 5 is
    // reported as full_threshold.
    if (header.full_threshold > header.bucket_capacity)
        return FilterFault::full_threshold;
    if (header.bucket_capacity < 2 || header.bucket_capacity > 4)
        return FilterFault::bucket_capacity;
    if (header.byte_order_mark != byte_order_mark)
        return FilterFault::byte_order_mark;
    // Zero is a multiple of 4, hence the lower bound. The upper one allows at most 2^32 - 1
    // buckets, so a 32-bit index value times the bucket count fits in 64 bits.
    if (header.capacity % 4 != 0 || header.capacity < 4 || header.capacity > max_capacity)
        return FilterFault::capacity;
    // The subtraction is modulo 2^64: 5 removed and 3 added gives 2^64 - 2, which is above every
    // permitted capacity and is refused.
    if (header.second_counter - header.first_counter > header.capacity)
        return FilterFault::counters;
    if (header.hash_type != 1 && header.hash_type != 2)
        return FilterFault::hash_type;
    return FilterFault::none;
}

bool password_digest(unsigned hash_type, const char *password, unsigned char digest[16]) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(password);
    std::size_t length = hashed_length(password);
    Md4 hash;
    if (hash_type == 1) {
        hash.update(bytes, length);
    } else if (hash_type == 2) {
        // Converted a piece at a time, so that no buffer of the password's size is needed.
        WipedBuffer<unsigned char, 128> units;
        std::size_t used = 0;
        for (std::size_t i = 0; i < length; ++i) {
            // Bytes outside 0x80..0x9F have the same number in UTF-16, so only that range is
            // looked up. Byte 0x80 becomes 0x20AC and is hashed as AC 20.
            std::uint16_t unit = bytes[i];
            if (unit >= 0x80 && unit <= 0x9F)
                unit = cp1252_high[unit - 0x80];
            units[used++] = static_cast<unsigned char>(unit);
            units[used++] = static_cast<unsigned char>(unit >> 8);
            // Each character adds two bytes, so used meets the size of 128 exactly, after 64
            // characters.
            if (used == units.size()) {
                hash.update(units.data(), used);
                used = 0;
            }
        }
        hash.update(units.data(), used);
    } else {
        return false;
    }
    hash.finish(digest);
#ifndef TOLVANIC_NO_TEST_HOOKS
    // Byte 15 is the top byte of filter_fingerprint, so this flips bit 56 there and leaves the
    // index value, taken from bytes 0..3, as it was.
    if (digest_fault)
        digest[15] ^= 0x01;
#endif
    return true;
}

// Takes the first four bytes, most significant first, with the two halves of each swapped: hex 12
// 34 56 78 gives 0x21436587.
std::uint32_t filter_index_value(const unsigned char digest[16]) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned swapped = ((digest[i] & 0x0Fu) << 4) | (digest[i] >> 4);
        value = value << 8 | swapped;
    }
    return value;
}

std::uint64_t filter_fingerprint(const unsigned char digest[16]) { return read_le64(digest + 8); }

// Each loop skips whole groups of sequences that have a smaller number in that place; r then
// counts within the group reached. For c = 17, r is 16: t0 and t1 stay 0, t2 passes the 16
// sequences that begin 0, 0, 0, and the tops are 0, 0, 1, 1.
void decode_combination(unsigned c, unsigned tops[4]) {
    unsigned r = c - 1;
    unsigned t0 = 0;
    while (t0 < 15 && r >= tables.three[t0]) {
        r -= tables.three[t0];
        ++t0;
    }
    unsigned t1 = t0;
    while (t1 < 15 && r >= tables.two[t1]) {
        r -= tables.two[t1];
        ++t1;
    }
    unsigned t2 = t1;
    while (t2 < 15 && r >= 16 - t2) {
        r -= 16 - t2;
        ++t2;
    }
    tops[0] = t0;
    tops[1] = t1;
    tops[2] = t2;
    tops[3] = t2 + r;
}

// Adds up the groups that decode_combination skips. For 0, 0, 1, 1 only the one_before difference
// counts, 16, and the result is 17. Tops above 15 would index past the sums.
unsigned encode_combination(const unsigned tops[4]) {
    unsigned r = tables.three_before[tops[0]] + tables.two_before[tops[1]] -
                 tables.two_before[tops[0]] + tables.one_before[tops[2]] -
                 tables.one_before[tops[1]] + tops[3] - tops[2];
    return r + 1;
}

int unpack_bucket(const unsigned char bytes[bucket_size],
                  std::uint64_t entries[max_entries_per_bucket]) {
    // The upper half of the 128-bit value is stored first, although each half is little-endian.
    std::uint64_t high = read_le64(bytes);
    std::uint64_t low = read_le64(bytes + 8);
    if (high == 0)
        return low == 0 ? 0 : malformed_bucket;
    if (high == 1) {
        entries[0] = low;
        return 1;
    }
    // These 12 bits tell the encodings apart: combinations end at 3876, tag_two covers 3904..3967
    // and tag_three 3968..4095. What remains, 0 and 3877..3903, is malformed.
    unsigned top = static_cast<unsigned>(high >> 52);  // bits 116..127
    if ((top >> 6) == tag_two) {
        entries[0] = get_bits(high, low, 0, 61);
        entries[1] = get_bits(high, low, 61, 61);
        return entries[0] >= entries[1] ? 2 : malformed_bucket;
    }
    if ((top >> 7) == tag_three) {
        entries[0] = get_bits(high, low, 0, 41);
        entries[1] = get_bits(high, low, 41, 41);
        entries[2] = get_bits(high, low, 82, 41);
        return entries[0] >= entries[1] && entries[1] >= entries[2] ? 3 : malformed_bucket;
    }
    if (top >= 1 && top <= combinations) {
        unsigned tops[4];
        decode_combination(top, tops);
        // The tops ascend while the entries stand largest first, so the tops are taken from the
        // back.
        for (int i = 0; i < 4; ++i)
            entries[i] = std::uint64_t(tops[3 - i]) << 29 | get_bits(high, low, 29 * i, 29);
        return 4;
    }
    return malformed_bucket;
}

// A count outside 1..4 writes sixteen zero bytes, which unpack_bucket reads as an empty bucket.
void pack_bucket(const std::uint64_t *fingerprints, int count, unsigned char bytes[bucket_size]) {
    std::uint64_t high = 0, low = 0;
    if (count == 1) {
        high = 1;
        low = fingerprints[0];
    } else if (count >= 2 && count <= 4) {
        static constexpr int widths[5] = {0, 64, 61, 41, 33};
        const int width = widths[count];
        // Cutting comes before sorting, because dropping high bits can change which fingerprint is
        // larger.
        std::uint64_t cut[4] = {};
        for (int i = 0; i < count; ++i)
            cut[i] = fingerprints[i] & low_bits(width);
        // Entries stand in descending order (a sorting network; unused places hold 0).
        auto order = [&cut](int a, int b) {
            if (cut[a] < cut[b])
                std::swap(cut[a], cut[b]);
        };
        order(0, 1);
        order(2, 3);
        order(0, 2);
        order(1, 3);
        order(1, 2);
        if (count == 4) {
            // A 33-bit entry leaves a top of 0..15 above its 29 low bits. The smallest entry goes
            // first, since encode_combination needs non-decreasing tops.
            const unsigned tops[4] = {unsigned(cut[3] >> 29), unsigned(cut[2] >> 29),
                                      unsigned(cut[1] >> 29), unsigned(cut[0] >> 29)};
            const std::uint64_t mask = low_bits(29);
            // The third low part starts at bit 58, so 6 of its 29 bits go into low and the other
            // 23 into high.
            low = (cut[0] & mask) | (cut[1] & mask) << 29 | (cut[2] & mask) << 58;
            high = (cut[2] & mask) >> 6 | (cut[3] & mask) << 23 |
                   std::uint64_t(encode_combination(tops)) << 52;
        } else {
            for (int i = 0; i < count; ++i)
                put_bits(high, low, width * i, cut[i]);
            if (count == 2)
                high |= tag_two << 58;
            else
                high |= tag_three << 59;
        }
        secure_wipe(cut, sizeof cut);
    }
    write_le64(bytes, high);
    write_le64(bytes + 8, low);
}

// The width follows from the entry's value, not from how many entries its bucket holds: entry 5 is
// compared over 33 bits at capacity 4, 41 at capacity 3 and 61 at capacity 2.
int filter_compare_width(std::uint64_t entry, unsigned bucket_capacity) {
    if (entry < (std::uint64_t(1) << 33) && bucket_capacity == 4)
        return 33;
    if (entry < (std::uint64_t(1) << 41) && bucket_capacity >= 3)
        return 41;
    if (entry < (std::uint64_t(1) << 61))
        return 61;
    return 64;
}

// Fingerprint 2^40 + 5 matches entry 5 at capacity 4, where bit 40 is cut off, but not at capacity
// 3.
bool filter_entry_matches(std::uint64_t entry, std::uint64_t fingerprint,
                          unsigned bucket_capacity) {
    return entry == (fingerprint & low_bits(filter_compare_width(entry, bucket_capacity)));
}
