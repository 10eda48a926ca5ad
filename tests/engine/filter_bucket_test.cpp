/*
 * Checks the 16-byte filter bucket and the rules that lead from a password to a bucket. Buckets
 * are first written by hand from the bit layout and unpacked, then the tag bits and the
 * combination numbers are tried exhaustively, and last random fingerprints are packed and unpacked
 * again. The second half follows a password through its digest to the index value, the fingerprint
 * and the two buckets it may lie in. The parts depend on each other: a fingerprint is cut to a
 * width set by how many share the bucket, and the comparison must never look at bits that were cut
 * off.
 */
#include <cstdint>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "engine/filter_format.h"
#include "engine/md4.h"
#include "filter_files.h"

namespace {

using filter_test::put_le64;

// The high half of V goes into the first eight bytes and the low half into the last eight. The
// result is the number of entries or malformed_bucket.
int unpack(std::uint64_t high, std::uint64_t low, std::uint64_t entries[4]) {
    unsigned char bytes[16];
    put_le64(bytes, high);
    put_le64(bytes + 8, low);
    return unpack_bucket(bytes, entries);
}

// n must stay within 0 to 63, as a shift by 64 is undefined; this is why the masks further down
// treat a width of 64 separately.
constexpr std::uint64_t bit(int n) { return std::uint64_t(1) << n; }

// Buckets written straight from the bit layout: V = H * 2^64 + L.
struct BucketCase {
    const char *what;
    std::uint64_t high, low;
    // Holds malformed_bucket for a bucket that must be refused; the entries are then left blank.
    int count;
    std::uint64_t entries[4];
};
// Positions in H are those in V less 64. The four-entry kind has 29-bit low parts at bits 0, 29,
// 58 and 87, so the last starts at bit 23 of H, and c at bit 116 is bit 52 of H. The tag of the
// two-entry kind fills the top 6 bits of H, that of the three-entry kind the top 5. Entries of
// these two kinds may be equal but must not rise.
const BucketCase bucket_cases[] = {
    {"empty", 0, 0, 0, {}},
    {"H = 0 with L not 0", 0, 5, malformed_bucket, {}},
    {"one entry", 1, 0xFEDCBA9876543210u, 1, {0xFEDCBA9876543210u}},
    {"one entry of 0", 1, 0, 1, {0}},
    // Two entries: 7 at bits 0..60 and 3 at bits 61..121 (3 << 61 spills 1 bit into H).
    {"two, descending", (0x3Dull << 58) | (3u >> 3), std::uint64_t(3) << 61 | 7, 2, {7, 3}},
    {"two, equal", 0x3Dull << 58, 0, 2, {0, 0}},
    {"two, ascending", (0x3Dull << 58) | 1, 7, malformed_bucket, {}},  // entry 1 = 8 > entry 0 = 7
    {"two, widest entries", (0x3Dull << 58) | (bit(58) - 1), ~std::uint64_t(0), 2,
     {bit(61) - 1, bit(61) - 1}},
    // Three entries of 41 bits: 9 at 0, 5 at 41, 2 at 82 (bit 18 of H).
    {"three, descending", (std::uint64_t(0x1F) << 59) | (2u << 18), (5ull << 41) | 9, 3,
     {9, 5, 2}},
    {"three, middle too big", (std::uint64_t(0x1F) << 59) | (2u << 18), (10ull << 41) | 9, malformed_bucket,
     {}},
    {"three, last too big", (std::uint64_t(0x1F) << 59) | (6u << 18), (5ull << 41) | 9, malformed_bucket, {}},
    // Four entries: c = 1 is the tops 0, 0, 0, 0; low 29-bit parts 1, 2, 3, 4.
    {"four, c = 1", (1ull << 52) | (4ull << 23), (3ull << 58) | (2ull << 29) | 1, 4,
     {1, 2, 3, 4}},
    // c = 3876 is the tops 15, 15, 15, 15: every entry gains 15 << 29.
    {"four, c = 3876", 3876ull << 52, 0, 4, {15ull << 29, 15ull << 29, 15ull << 29, 15ull << 29}},
    {"four, c = 3877", 3877ull << 52, 0, malformed_bucket, {}},
    {"four, c = 3903", 3903ull << 52, 0, malformed_bucket, {}},
    {"H above 1 with top bits 0", 2, 0, malformed_bucket, {}},
    {"H just below the tag bits", bit(52) - 1, 0, malformed_bucket, {}},
};

TEST(FilterBucket, UnpacksEveryKind) {
    for (const auto &c : bucket_cases) {
        std::uint64_t entries[4] = {};
        int count = unpack(c.high, c.low, entries);
        // Stops at a wrong count, so the loop below runs only over a number of entries the row
        // really lists.
        ASSERT_EQ(count, c.count) << c.what;
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(entries[i], c.entries[i]) << c.what << ", entry " << i;
    }
}

// Bits 116..127 choose the kind. The bits below them are all ones, so the entries of the 2-
// and 3-entry kinds stand in order and only the tag bits decide.
TEST(FilterBucket, TopBitsChooseTheKind) {
    for (std::uint64_t top = 0; top < 4096; ++top) {
        std::uint64_t entries[4];
        int count = unpack(top << 52 | (bit(52) - 1), ~0ull, entries);
        // The limits follow from the tags. 0x3D in the top 6 of these 12 bits spans 3904 to 3967,
        // and 0x1F in the top 5 spans 3968 to 4095. Values 1 to 3876 are combination numbers for
        // four entries, and 3877 to 3903 belong to no kind. A 0 here would need H to be 0 or 1,
        // but the ones below make it larger.
        int expected = top == 0 ? malformed_bucket : top <= 3876 ? 4 : top < 3904 ? malformed_bucket : top < 3968 ? 2 : 3;
        ASSERT_EQ(count, expected) << "top bits " << top;
    }
}

// The combination number against an enumeration of all non-decreasing sequences in
// lexicographic order.
TEST(FilterBucket, CombinationDecodingMatchesEnumeration) {
    // Raised before its first use, so numbering starts at 1, which leaves 0 free for the empty and
    // one-entry buckets. 0,0,0,0 is 1 and 0,0,0,1 is 2. Each inner loop starts at the value of the
    // one around it, which keeps the sequence from falling.
    unsigned position = 0;
    for (unsigned t0 = 0; t0 < 16; ++t0)
        for (unsigned t1 = t0; t1 < 16; ++t1)
            for (unsigned t2 = t1; t2 < 16; ++t2)
                for (unsigned t3 = t2; t3 < 16; ++t3) {
                    ++position;
                    unsigned tops[4];
                    decode_combination(position, tops);
                    ASSERT_EQ(tops[0], t0) << position;
                    ASSERT_EQ(tops[1], t1) << position;
                    ASSERT_EQ(tops[2], t2) << position;
                    ASSERT_EQ(tops[3], t3) << position;
                    const unsigned sequence[4] = {t0, t1, t2, t3};
                    ASSERT_EQ(encode_combination(sequence), position);

                    // Entry 0 takes t3, entry 3 takes t0.
                    std::uint64_t entries[4];
                    // The low parts are all 0 here, so each entry is just its top shifted up by
                    // 29.
                    ASSERT_EQ(unpack(std::uint64_t(position) << 52, 0, entries), 4);
                    EXPECT_EQ(entries[0] >> 29, t3);
                    EXPECT_EQ(entries[3] >> 29, t0);
                }
    // There are 19 * 18 * 17 * 16 / 24 = 3876 non-decreasing sequences of four values from 0 to
    // 15, the same number as the highest valid c.
    EXPECT_EQ(position, 3876u);
}

// What the builder packs unpacks to the fingerprints cut to the bucket's width, and each
// cut entry matches its fingerprint under the comparison's width rule.
TEST(FilterBucket, PackedBucketsUnpackToTheirEntries) {
    std::mt19937_64 random(7);
    // Indexed by the number of entries in the bucket; the 0 for an empty one is never used as a
    // mask, since its loop does not run. The 33 bits of four entries are a 4-bit top and a 29-bit
    // low part.
    const int widths[5] = {0, 64, 61, 41, 33};
    for (int round = 0; round < 2000; ++round) {
        int count = round % 5;
        std::uint64_t fingerprints[4];
        for (int i = 0; i < count; ++i) {
            fingerprints[i] = random();
            // Full random values almost never fall below 2^33 or 2^41, so one round in seven
            // shifts each by 0 to 63 bits to reach the narrow compare widths.
            if (round % 7 == 0)
                fingerprints[i] >>= random() % 64;  // small values take narrow widths
        }
        unsigned char packed[16];
        pack_bucket(fingerprints, count, packed);
        std::uint64_t entries[4];
        ASSERT_EQ(unpack_bucket(packed, entries), count);
        std::uint64_t mask = widths[count] == 64 ? ~0ull : bit(widths[count]) - 1;
        for (int i = 0; i < count; ++i) {
            // Searches all entries because a bucket keeps them in descending order, not in the
            // order they were handed in.
            bool present = false;
            for (int j = 0; j < count; ++j)
                present |= entries[j] == (fingerprints[i] & mask);
            EXPECT_TRUE(present) << "round " << round << ", fingerprint " << i;
            // Tries each capacity from 2 to 4 that could hold this many entries, as the comparison
            // is given the capacity and not how full the bucket was.
            for (unsigned capacity = unsigned(std::max(count, 2)); capacity <= 4; ++capacity) {
                int w = filter_compare_width(fingerprints[i] & mask, capacity);
                std::uint64_t wmask = w == 64 ? ~0ull : bit(w) - 1;
                // Fails if the compare width takes in a bit that was cut from the stored entry: a
                // fingerprint that is present would then not match its own entry.
                EXPECT_EQ(fingerprints[i] & mask, fingerprints[i] & wmask);
            }
        }
    }
}

// The width is the smallest of 33, 41, 61 and 64 that holds the value, but not less than a full
// bucket of that capacity keeps: 33 for 4, 41 for 3, 61 for 2. So 2^33 - 1 gives 33 at capacity 4
// but 41 at capacity 3, and 2^33 no longer fits 33 bits and gives 41 even at capacity 4.
TEST(FilterBucket, CompareWidthFollowsValueAndCapacity) {
    EXPECT_EQ(filter_compare_width(bit(33) - 1, 4), 33);
    EXPECT_EQ(filter_compare_width(bit(33) - 1, 3), 41);
    EXPECT_EQ(filter_compare_width(bit(33) - 1, 2), 61);
    EXPECT_EQ(filter_compare_width(bit(33), 4), 41);
    EXPECT_EQ(filter_compare_width(bit(41), 4), 61);
    EXPECT_EQ(filter_compare_width(bit(61) - 1, 2), 61);
    EXPECT_EQ(filter_compare_width(bit(61), 4), 64);
}

// ---- Digest, index and fingerprint rules

std::uint64_t fingerprint_of(unsigned hash_type, const char *password) {
    unsigned char digest[16];
    EXPECT_TRUE(password_digest(hash_type, password, digest));
    return filter_fingerprint(digest);
}

TEST(FilterHash, TypesAndTheirInputs) {
    unsigned char digest[16];
    // Type 2 is the NT hash.
    ASSERT_TRUE(password_digest(2, "password", digest));
    const unsigned char nt_password[16] = {0x88, 0x46, 0xf7, 0xea, 0xee, 0x8f, 0xb1, 0x17,
                                           0xad, 0x06, 0xbd, 0xd8, 0x30, 0xb7, 0x58, 0x6c};
    EXPECT_EQ(std::memcmp(digest, nt_password, 16), 0);
    // Type 1 is MD4 of the bytes: RFC 1320's "abc".
    ASSERT_TRUE(password_digest(1, "abc", digest));
    EXPECT_EQ(digest[0], 0xa4);
    EXPECT_EQ(digest[15], 0x9d);
    EXPECT_NE(fingerprint_of(1, "password"), fingerprint_of(2, "password"));
    // Types other than 1 and 2 must be reported as a failure, shown here for the neighbours on
    // both sides.
    EXPECT_FALSE(password_digest(0, "password", digest));
    EXPECT_FALSE(password_digest(3, "password", digest));
}

TEST(FilterHash, CodePage1252Conversion) {
    struct Case {
        unsigned char byte;
        std::uint16_t unit;
    };
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in this code page and must become the unit
    // of the same value. 0x7F, 0xA0 and 0xFF lie just outside the remapped range and keep their
    // value too.
    const Case cases[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F},
                          {0x90, 0x0090}, {0x9D, 0x009D}, {0x8A, 0x0160}, {0x99, 0x2122},
                          {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xFF, 0x00FF}, {0x7F, 0x007F},
                          {0x41, 0x0041}};
    for (const auto &c : cases) {
        char password[3] = {char(c.byte), char(c.byte), '\0'};
        // Each unit is written low byte first, and twice because the password repeats the byte:
        // 0x80 gives AC 20 AC 20.
        unsigned char units[4] = {static_cast<unsigned char>(c.unit),
                                  static_cast<unsigned char>(c.unit >> 8),
                                  static_cast<unsigned char>(c.unit),
                                  static_cast<unsigned char>(c.unit >> 8)};
        unsigned char expected[16], digest[16];
        md4(units, 4, expected);
        ASSERT_TRUE(password_digest(2, password, digest));
        EXPECT_EQ(std::memcmp(digest, expected, 16), 0) << "byte " << int(c.byte);
    }
    // A password longer than the conversion's piece size.
    std::string long_password(300, '\x80');
    // 300 times the unit 0x20AC, low byte first, makes 600 bytes; a unit lost or doubled where two
    // pieces meet would change the digest.
    std::string units;
    for (int i = 0; i < 300; ++i)
        units += "\xAC\x20";
    unsigned char expected[16], digest[16];
    md4(units.data(), units.size(), expected);
    ASSERT_TRUE(password_digest(2, long_password.c_str(), digest));
    EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
}

// Only the part before a carriage return or line feed is hashed, while a space counts like any
// other byte.
TEST(FilterHash, HashedUpToLineBreak) {
    for (unsigned type : {1u, 2u}) {
        EXPECT_EQ(fingerprint_of(type, "secret\rmore"), fingerprint_of(type, "secret"));
        EXPECT_EQ(fingerprint_of(type, "secret\nmore"), fingerprint_of(type, "secret"));
        EXPECT_NE(fingerprint_of(type, "secret more"), fingerprint_of(type, "secret"));
    }
}

TEST(FilterHash, IndexFingerprintAndBuckets) {
    // The index value comes from the first four bytes with the two hex digits of each swapped,
    // first byte highest: 12 34 56 78 gives 21 43 65 87. The fingerprint is the last eight bytes
    // read low byte first. The FF bytes between show that neither uses bytes 4 to 7.
    unsigned char digest[16] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(filter_index_value(digest), 0x21436587u);
    EXPECT_EQ(filter_fingerprint(digest), 0x0807060504030201u);
    // The index value is scaled to the number of buckets: the largest one times 10 / 2^32 is just
    // under 10 and is cut to 9, so the result stays below n.
    EXPECT_EQ(filter_first_bucket(0xFFFFFFFFu, 10), 9u);
    EXPECT_EQ(filter_first_bucket(0, 10), 0u);
    EXPECT_EQ(filter_other_bucket(0, 0, 1), 0u);
    // n - 1 - b - step, plus n when negative.
    EXPECT_EQ(filter_other_bucket(3, 0x80000000u, 10), 10u - 1 - 3 - 5);
    // The step is 5, as 0x80000000 is half of 2^32 and n is 10. 10 - 1 - 8 - 5 is -4, and adding
    // 10 gives 6; the unsigned arithmetic wraps on the way but ends at the same 6.
    EXPECT_EQ(filter_other_bucket(8, 0x80000000u, 10), 10u - 1 - 8 - 5 + 10);
    std::mt19937_64 random(3);
    for (int i = 0; i < 10000; ++i) {
        std::uint64_t n = 1 + random() % 0xFFFFFFFFu, f = random();
        std::uint64_t b = filter_first_bucket(std::uint32_t(random()), n);
        std::uint64_t other = filter_other_bucket(b, f, n);
        ASSERT_LT(other, n);
        // The step depends only on the fingerprint and n, so the rule undoes itself: with n = 10
        // and step 5, bucket 3 leads to 1 and 1 back to 3. An entry's partner bucket can thus be
        // found from either side without the index value.
        ASSERT_EQ(filter_other_bucket(other, f, n), b);
    }
}

// The stored answers are computed again from the string, so changing the string or the digest
// rules means changing both answers. They must also differ from each other, or they could not tell
// the two hash types apart.
TEST(FilterHash, KnownAnswersComeFromTheTestString) {
    EXPECT_EQ(std::strlen(filter_test_string), 15u);
    for (unsigned type : {1u, 2u})
        EXPECT_EQ(fingerprint_of(type, filter_test_string), filter_known_answer(type));
    EXPECT_NE(filter_known_answer(1), filter_known_answer(2));
}

}  // namespace
