// SHA-256 (FIPS 180-4), for fingerprints of policy texts: two controllers whose policies have
// the same fingerprint enforce the same policy. Not for passwords: nothing here is wiped.
#pragma once

#include <cstddef>
#include <cstdint>

class Sha256 {
  public:
    static constexpr std::size_t digest_size = 32;
    // Lower-case hexadecimal digest and its terminator.
    static constexpr std::size_t hex_size = 2 * digest_size + 1;

    Sha256();
    void update(const void *data, std::size_t length);
    // The digest of everything given to update. The object is spent afterwards.
    void finish(unsigned char digest[digest_size]);

  private:
    void compress(const unsigned char block[64]);

    std::uint32_t state_[8];
    unsigned char block_[64];
    std::size_t used_ = 0;       // bytes in block_
    std::uint64_t length_ = 0;   // bytes given in all
};

// The digest of `length` bytes at `data` as 64 lower-case hexadecimal digits and a NUL.
void sha256_hex(const void *data, std::size_t length, char hex[Sha256::hex_size]);
// A digest as 64 lower-case hexadecimal digits and a NUL.
void digest_hex(const unsigned char digest[Sha256::digest_size], char hex[Sha256::hex_size]);
// Any `count` bytes as 2 * count lower-case hexadecimal digits and a NUL.
void hex_digits(const unsigned char *bytes, std::size_t count, char *hex);
