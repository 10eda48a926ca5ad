// MD4 message digest (RFC 1320), the hash under the binary filter's fingerprints.
#pragma once

#include <cstddef>
#include <cstdint>

class Md4 {
public:
    static constexpr std::size_t digest_size = 16;

    Md4();
    ~Md4();  // wipes the state: it is derived from the (secret) input
    Md4(const Md4 &) = delete;
    Md4 &operator=(const Md4 &) = delete;

    void update(const void *data, std::size_t size);
    // Writes the digest and wipes the state; the object is then reset for a new message.
    void finish(unsigned char digest[digest_size]);

private:
    void reset();
    void transform(const unsigned char block[64]);

    std::uint32_t state_[4];
    std::uint64_t length_;  // bytes hashed so far
    unsigned char block_[64];
    std::size_t used_;      // bytes waiting in block_
};

// One-shot digest of `size` bytes.
void md4(const void *data, std::size_t size, unsigned char digest[Md4::digest_size]);
