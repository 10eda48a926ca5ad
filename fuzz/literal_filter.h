// The filter file read literally: the header rules and the lookup written out step by step
// over the file's bytes, for comparison with the engine's lookup.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/filter_format.h"

namespace fuzz {

inline std::uint64_t le64(const std::string &bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The size test comes first because fields up to offset 47 are read after it. The capacity limit
// is 4 * (2^32 - 1), so the bucket count fits in 32 bits, which the products in place rely on. A
// bucket of four entries takes 16 bytes, so a capacity of 4 means an 80-byte file.
inline bool header_and_length_valid(const std::string &file) {
    if (file.size() < 64)
        return false;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file[at]); };
    const std::uint64_t capacity = le64(file, 24);
    return file.compare(0, 4, "TVK0") == 0 && byte(4) <= byte(5) && byte(5) >= 2 &&
           byte(5) <= 4 && le64(file, 8) == 0x0807060504030201u && capacity % 4 == 0 &&
           capacity >= 4 && capacity <= 0x3FFFFFFFCu && le64(file, 40) - le64(file, 32) <= capacity &&
           (byte(6) == 1 || byte(6) == 2) && file.size() == 64 + 4 * capacity;
}

// Whether the buckets were written: a header that counts entries for half the capacity or
// more needs a bucket that is not empty among the first 16 and among the last 16 (among all
// of them, when there are fewer).
inline bool written_in_full(const std::string &file) {
    const std::uint64_t capacity = le64(file, 24), entries = le64(file, 40) - le64(file, 32);
    if (entries == 0 || 2 * entries < capacity)
        return true;
    const std::size_t probe = static_cast<std::size_t>(std::min<std::uint64_t>(256, 4 * capacity));
    auto any_byte = [&](std::size_t from) {
        for (std::size_t k = 0; k < probe; ++k)
            if (file[from + k] != 0)
                return true;
        return false;
    };
    return any_byte(64) && any_byte(file.size() - probe);
}

// The lookup written out step by step over the file's bytes. The digest comes from the
// engine's hashing, which the known-answer test and the MD4 tests vouch for. Not instrumented
// for coverage: the engine's own branches guide the fuzzer, and the bit-by-bit loops here,
// counted and traced, were a fifth of a filter build's run.
#define TOLVANIC_LITERAL __attribute__((no_sanitize("coverage")))
struct LiteralFilter {
    const std::string &file;
    std::uint64_t n;
    unsigned threshold, capacity;

    TOLVANIC_LITERAL static std::uint64_t binomial(unsigned a, unsigned b) {
        std::uint64_t r = 1;
        for (unsigned i = 1; i <= b; ++i)
            r = r * (a - b + i) / i;
        return r;
    }
    // Entries of bucket `b`, or -1 when it is malformed.
    TOLVANIC_LITERAL int unpack(std::uint64_t b, std::uint64_t entries[4]) const {
        const std::uint64_t h = le64(file, 64 + 16 * b), l = le64(file, 64 + 16 * b + 8);
        // Bits `from` to `from + width - 1` of V = H * 2^64 + L.
        auto bits = [&](unsigned from, unsigned width) TOLVANIC_LITERAL {
            std::uint64_t v = 0;
            for (unsigned i = 0; i < width; ++i) {
                const unsigned at = from + i;
                const std::uint64_t bit = at < 64 ? l >> at & 1 : h >> (at - 64) & 1;
                v |= bit << i;
            }
            return v;
        };
        if (h == 0 && l == 0)
            return 0;
        if (h == 1) {
            entries[0] = l;
            return 1;
        }
        if (bits(122, 6) == 0x3D) {
            entries[0] = bits(0, 61);
            entries[1] = bits(61, 61);
            return entries[0] >= entries[1] ? 2 : -1;
        }
        if (bits(123, 5) == 0x1F) {
            entries[0] = bits(0, 41);
            entries[1] = bits(41, 41);
            entries[2] = bits(82, 41);
            return entries[0] >= entries[1] && entries[1] >= entries[2] ? 3 : -1;
        }
        const std::uint64_t c = bits(116, 12);
        if (c < 1 || c > 3876)
            return -1;
        std::uint64_t r = c - 1;
        unsigned t0 = 0;
        while (r >= binomial(18 - t0, 3))
            r -= binomial(18 - t0++, 3);
        unsigned t1 = t0;
        while (r >= binomial(17 - t1, 2))
            r -= binomial(17 - t1++, 2);
        unsigned t2 = t1;
        while (r >= 16 - t2)
            r -= 16 - t2++;
        const std::uint64_t t3 = t2 + r;
        const std::uint64_t tops[4] = {t3, t2, t1, t0};
        for (unsigned i = 0; i < 4; ++i)
            entries[i] = bits(29 * i, 29) | tops[i] << 29;
        return 4;
    }
    TOLVANIC_LITERAL int read(std::uint64_t b, std::uint64_t f) const {
        std::uint64_t entries[4];
        const int k = unpack(b, entries);
        if (k < 0 || unsigned(k) > capacity)
            return -1;
        for (int i = 0; i < k; ++i) {
            const std::uint64_t e = entries[i];
            const unsigned w = e < (std::uint64_t(1) << 33) && capacity == 4   ? 33
                               : e < (std::uint64_t(1) << 41) && capacity >= 3 ? 41
                               : e < (std::uint64_t(1) << 61)                  ? 61
                                                                               : 64;
            const std::uint64_t mask = w == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << w) - 1;
            if (e == (f & mask))
                return 1;
        }
        return unsigned(k) < threshold ? 0 : 2;
    }
    TOLVANIC_LITERAL void place(const unsigned char d[16], std::uint64_t &b1, std::uint64_t &b2, std::uint64_t &f) const {
        std::uint32_t x = 0;
        for (int i = 0; i < 4; ++i)
            x = x << 8 | std::uint32_t((d[i] & 0x0F) << 4 | d[i] >> 4);
        b1 = (std::uint64_t(x) * n) >> 32;
        f = 0;
        for (int i = 15; i >= 8; --i)
            f = f << 8 | d[i];
        const std::int64_t other = std::int64_t(n) - 1 - std::int64_t(b1) -
                                   std::int64_t(((f & 0xFFFFFFFFu) * n) >> 32);
        b2 = std::uint64_t(other < 0 ? other + std::int64_t(n) : other);
    }
    TOLVANIC_LITERAL int lookup(unsigned hash_type, const char *password) const {
        unsigned char d[16];
        password_digest(hash_type, password, d);
        return lookup_digest(hash_type, d);
    }
    // The same for a digest of the file's hash type.
    TOLVANIC_LITERAL int lookup_digest(unsigned hash_type, const unsigned char digest[16]) const {
        std::uint64_t b1, b2, f;
        place(digest, b1, b2, f);
        int r = read(b1, f);
        if (r == 2) {
            r = read(b2, f);
            if (r == 2)
                r = 0;
        }
        place(test_digest(hash_type), b1, b2, f);
        if (read(b1, f) == -1)
            return -1;
        return r;
    }
    // The test string's digest, hashed once for each hash type.
    TOLVANIC_LITERAL static const unsigned char *test_digest(unsigned hash_type) {
        static unsigned char digests[2][16];
        static bool made[2] = {false, false};
        const unsigned k = hash_type == 1 ? 0 : 1;
        if (!made[k]) {
            password_digest(hash_type, filter_test_string, digests[k]);
            made[k] = true;
        }
        return digests[k];
    }
};

}  // namespace fuzz
