/*
 * Computes MD4 digests of data that may arrive in pieces. update hands full 64-byte blocks to
 * transform, which mixes them into the four state words, and keeps the remainder in block_ for the
 * next call. finish sends the padding and the message length through the same update, writes the
 * state out and resets the object. Between calls used_ stays below 64, and length_ counts the
 * bytes given since the last reset.
 */
#include "engine/md4.h"

#include <cstring>

#include "engine/wipe.h"

namespace {

// bits must be 1 to 31, because a shift by 32 is undefined; the tables in transform use 3 to 19.
constexpr std::uint32_t rotate_left(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

constexpr std::uint32_t round_f(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (~x & z);
}
constexpr std::uint32_t round_g(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
constexpr std::uint32_t round_h(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}

}  // namespace

Md4::Md4() { reset(); }

Md4::~Md4() {
    secure_wipe(state_, sizeof state_);
    secure_wipe(block_, sizeof block_);
    secure_wipe(&length_, sizeof length_);
}

void Md4::reset() {
    state_[0] = 0x67452301u;
    state_[1] = 0xefcdab89u;
    state_[2] = 0x98badcfeu;
    state_[3] = 0x10325476u;
    length_ = 0;
    used_ = 0;
}

void Md4::transform(const unsigned char block[64]) {
    std::uint32_t x[16];
    // Assembled byte by byte, lowest first, so host byte order and the alignment of block do not
    // matter: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
               std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

    // Each round applies its step to the words in a fixed order with four shift amounts.
    static constexpr int order_1[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr int order_2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int order_3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static constexpr int shift_1[4] = {3, 7, 11, 19};
    static constexpr int shift_2[4] = {3, 5, 9, 13};
    static constexpr int shift_3[4] = {3, 9, 11, 15};

    for (int i = 0; i < 16; ++i) {
        std::uint32_t t = rotate_left(a + round_f(b, c, d) + x[order_1[i]], shift_1[i % 4]);
        // The four words trade places after each step, so four steps renew each of them once and i
        // % 4 picks the same shift for the same word.
        a = d; d = c; c = b; b = t;
    }
    for (int i = 0; i < 16; ++i) {
        std::uint32_t t =
            rotate_left(a + round_g(b, c, d) + x[order_2[i]] + 0x5a827999u, shift_2[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    for (int i = 0; i < 16; ++i) {
        std::uint32_t t =
            rotate_left(a + round_h(b, c, d) + x[order_3[i]] + 0x6ed9eba1u, shift_3[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    secure_wipe(x, sizeof x);
    secure_wipe(&a, sizeof a);
    secure_wipe(&b, sizeof b);
    secure_wipe(&c, sizeof c);
    secure_wipe(&d, sizeof d);
}

void Md4::update(const void *data, std::size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    length_ += size;
    // Waiting bytes go first to keep the message in order. With 40 waiting and 100 given, 24
    // complete the block, 64 are hashed straight from the caller's memory and 12 stay behind.
    if (used_ > 0) {
        std::size_t take = sizeof block_ - used_;
        if (take > size)
            take = size;
        std::memcpy(block_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        size -= take;
        if (used_ < sizeof block_)
            return;
        transform(block_);
        used_ = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64)
        transform(bytes);
    if (size > 0) {
        std::memcpy(block_, bytes, size);
        used_ = size;
    }
}

void Md4::finish(unsigned char digest[digest_size]) {
    // Taken before the padding, because the update below adds to length_ as well.
    std::uint64_t bits = length_ * 8;
    unsigned char tail[72] = {0x80};
    // Pads to 8 bytes short of a block end, leaving room for the length: 10 waiting bytes get 46,
    // 60 get 60. The longest case, 56 waiting, needs 64 + 8 bytes, which is the size of tail.
    std::size_t pad = (used_ < 56 ? 56 : 120) - used_;
    for (int i = 0; i < 8; ++i)
        tail[pad + i] = static_cast<unsigned char>(bits >> (8 * i));
    update(tail, pad + 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
    secure_wipe(state_, sizeof state_);
    secure_wipe(block_, sizeof block_);
    reset();
}

void md4(const void *data, std::size_t size, unsigned char digest[Md4::digest_size]) {
    Md4 hash;
    hash.update(data, size);
    hash.finish(digest);
}
