/*
 * Checks the MD4 code in two ways: the one-shot function against the published digests, then the
 * incremental object against the one-shot function. The second test relies on the first, since it
 * takes its expected values from the function the first has checked.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/md4.h"

namespace {

std::string hex(const unsigned char *bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first, so 0x3c becomes "3c".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The test suite of RFC 1320.
struct Md4Case {
    const char *message;
    const char *digest;
};
const Md4Case rfc_cases[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043f8582f241db351ce627e153e7f0e4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

TEST(Md4, RfcTestSuite) {
    for (const auto &c : rfc_cases) {
        unsigned char digest[16];
        // strlen suits these messages because none contains a NUL; the empty one has length 0.
        md4(c.message, std::strlen(c.message), digest);
        EXPECT_EQ(hex(digest, 16), c.digest) << "message \"" << c.message << "\"";
    }
}

// Feeding a message in pieces of every size, across block and padding boundaries, gives the
// one-shot digest; the object is reusable after finish.
TEST(Md4, PiecesGiveTheOneShotDigest) {
    std::string message;
    for (int i = 0; i < 200; ++i)
        message += static_cast<char>('a' + i % 26);
    // One object serves all combinations, so anything left over after finish would spoil the next
    // digest.
    Md4 hash;
    // Padding adds at least 9 bytes: 55 + 9 fills one block of 64, while 56 needs a second. 119
    // and 120 repeat this a block later.
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        unsigned char expected[16];
        md4(message.data(), length, expected);
        // Pieces of 1, 24, 47 and 70 bytes; the last is longer than a block.
        for (std::size_t piece = 1; piece <= 70; piece += 23) {
            // The last piece may be short: 200 bytes in pieces of 70 go in as 70, 70 and 60.
            for (std::size_t at = 0; at < length; at += piece)
                hash.update(message.data() + at, std::min(piece, length - at));
            unsigned char digest[16];
            hash.finish(digest);
            EXPECT_EQ(hex(digest, 16), hex(expected, 16)) << length << " in pieces of " << piece;
        }
    }
}

}  // namespace
