// Hand-made filter files for the lookup tests: a header and buckets laid out byte by byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/filter_format.h"
#include "tests/common/scratch_folder.h"

namespace filter_test {

// Shifting and truncating fixes the byte order on any machine: 0x0102 gives 02, 01 and then six
// zero bytes. `at` must have room for 8 bytes.
inline void put_le64(unsigned char *at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

struct FilterBytes {
    std::vector<unsigned char> bytes;

    // A valid file of `buckets` empty buckets.
    explicit FilterBytes(std::uint64_t buckets, unsigned capacity = 4, unsigned threshold = 4,
                         unsigned hash_type = 2)
        : bytes(64 + 16 * buckets, 0) {
        bytes[0] = 'T';
        bytes[1] = 'V';
        bytes[2] = 'K';
        bytes[3] = '0';
        bytes[4] = static_cast<unsigned char>(threshold);
        bytes[5] = static_cast<unsigned char>(capacity);
        bytes[6] = static_cast<unsigned char>(hash_type);
        // Bytes 8 to 15 become 1 to 8, which a little-endian read takes as 0x0807060504030201.
        for (int i = 0; i < 8; ++i)
            bytes[8 + i] = static_cast<unsigned char>(i + 1);
        // Capacity counts entries, four to a bucket whatever `capacity` says: 1024 buckets give
        // 4096.
        put_le64(&bytes[24], 4 * buckets);
        put_le64(&bytes[32], 0);
        put_le64(&bytes[40], 0);
    }

    void set_u64(std::size_t offset, std::uint64_t value) { put_le64(&bytes[offset], value); }
    // The high half goes first, each half little-endian. The bucket is overwritten whole, and its
    // number must be below `buckets`.
    void set_bucket(std::uint64_t bucket, std::uint64_t high, std::uint64_t low) {
        put_le64(&bytes[64 + 16 * bucket], high);
        put_le64(&bytes[64 + 16 * bucket + 8], low);
    }
    void set_bucket(std::uint64_t bucket, const unsigned char packed[16]) {
        std::copy(packed, packed + 16, bytes.begin() + std::ptrdiff_t(64 + 16 * bucket));
    }

    void write(const std::string &path) const {
        // "wb" empties an existing file first, so a shorter table written over a longer one leaves
        // no tail to upset the exact length.
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
};

// Where a password lands in a table of n buckets.
struct Placement {
    std::uint64_t first, second, fingerprint;
};

inline Placement place(const char *password, std::uint64_t n, unsigned hash_type = 2) {
    unsigned char digest[16];
    // `hash_type` must equal byte 6 of the file under test, or the lookup works from another
    // digest.
    password_digest(hash_type, password, digest);
    Placement p;
    p.fingerprint = filter_fingerprint(digest);
    p.first = filter_first_bucket(filter_index_value(digest), n);
    // The second bucket is derived from the first, so the first must be set by now.
    p.second = filter_other_bucket(p.first, p.fingerprint, n);
    return p;
}

// A scratch folder per test program run, removed at exit.
inline std::string scratch_path(const std::string &name) {
    static const ScratchFolder folder("filter");
    return folder.path(name);
}

}  // namespace filter_test
