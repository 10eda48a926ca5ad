/*
 * Writes small filter files byte by byte, many of them deliberately broken, and compares the
 * lookup's answer with the one the file's contents demand. A test takes a password's two buckets
 * and fingerprint from place(), puts an entry or a malformed bucket there, and mostly passes the
 * file to the fixture's check(), which writes it to disk and requires the one-shot, held and
 * digest lookups to agree. Answers come in three kinds: found, not found, and failed for a file or
 * computation that cannot be relied on. The last tests go round check(), one for a file above 4
 * GiB and one for the password check built on the filter.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/check.h"
#include "engine/filter.h"
#include "engine/params.h"
#include "engine/filter_format.h"
#include "engine/filter_reader.h"
#include "filter_files.h"

namespace {

using filter_test::FilterBytes;
using filter_test::Placement;
using filter_test::place;
using filter_test::scratch_path;

constexpr std::uint64_t n = 1024;  // buckets of the test files

// A full 4-entry bucket none of whose entries matches `avoid`.
void fill_bucket(FilterBytes &file, std::uint64_t bucket, std::uint64_t avoid) {
    // The offsets 1 to 4 also change the low 33 bits, so none of these entries matches `avoid`
    // even where only the narrowest width is compared.
    std::uint64_t others[4] = {avoid + 1, avoid + 2, avoid + 3, avoid + 4};
    unsigned char packed[16];
    pack_bucket(others, 4, packed);
    file.set_bucket(bucket, packed);
}

// Gives a test its own file path and the placement of the known-answer string. That placement
// holds only for files of n buckets, since a bucket index depends on the bucket count.
class FilterLookup : public ::testing::Test {
protected:
    // The fixture is constructed while its test is current, so the test's name is already
    // available here and keeps the files of different tests apart.
    std::string path = scratch_path(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Placement test_string = place(filter_test_string, n);

    void TearDown() override { std::remove(path.c_str()); }

    // check_filter's answer, which the held reader, a batch of digests and a held filter
    // must give too.
    int check(const FilterBytes &file, const char *password) {
        file.write(path);
        const int answer = check_filter(path.c_str(), password);
        FilterFile opened;
        // The fault found here is the yardstick for the reader's opening below, so both ways of
        // opening must give the same reason for refusing a file, not merely both refuse it.
        const FilterFault fault = open_filter(path.c_str(), &opened);
        close_filter(&opened);
        FilterReader reader;
        EXPECT_EQ(reader.open(path.c_str()), fault) << "the held reader's opening";
        // Asked even when the opening failed: a reader that holds nothing must still answer like
        // check_filter. These are EXPECTs because ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_EQ(reader.lookup(password), answer) << "the held reader";
        HeldFilter held;
        EXPECT_EQ(held.check(path.c_str(), password), answer) << "the held filter";
        unsigned char digest[16];
        // The header's hash_type is used only after a successful opening, and the digest only if
        // it could be computed. For a refused file the digest lookups are therefore skipped.
        if (fault == FilterFault::none &&
            password_digest(reader.header().hash_type, password, digest)) {
            // The digest goes in the middle of three, so a batch that mixes up positions shows.
            // The outer two are filler whose results are not examined.
            const unsigned char batch[3][16] = {};
            unsigned char digests[3][16];
            std::memcpy(digests, batch, sizeof digests);
            std::memcpy(digests[1], digest, 16);
            // Starting from 9 keeps a result the batch never wrote from passing as an answer of 0.
            int results[3] = {9, 9, 9};
            reader.lookup_digests(digests, 3, results);
            EXPECT_EQ(results[1], answer) << "in a batch of digests";
            EXPECT_EQ(reader.lookup_digest(digest), answer) << "the digest alone";
        }
        return answer;
    }

    // A password whose buckets stay clear of each other and of the known-answer test's.
    const char *distinct_password() {
        // Static so that the returned pointer outlives the call. The next call overwrites the
        // string, but the search restarts at 0 and ends at the same candidate.
        static std::string chosen;
        for (int i = 0;; ++i) {
            chosen = "candidate-" + std::to_string(i);
            Placement p = place(chosen.c_str(), n);
            // Tests plant different contents in the two buckets, so these must differ. Neither may
            // be the test string's first bucket, or a bucket planted for the password would also
            // disturb the known-answer test. That string's second bucket is not compared, because
            // it is read only behind a full first one.
            if (p.first != p.second && p.first != test_string.first &&
                p.second != test_string.first)
                return chosen.c_str();
        }
    }
};

TEST_F(FilterLookup, FindsWhatIsStoredAndNothingElse) {
    FilterBytes file(n);
    Placement p = place("letmein", n);
    // A high word of 1 marks a bucket with a single entry, whose 64 bits are the low word.
    file.set_bucket(p.first, 1, p.fingerprint);
    EXPECT_EQ(check(file, "letmein"), filter_found);
    // The password ends at the newline, so the rest must not change the digest.
    EXPECT_EQ(check(file, "letmein\nignored"), filter_found);
    EXPECT_EQ(check(file, "letmeout"), filter_not_found);
}

// Each header rule broken in turn, from a file that is otherwise valid.
TEST_F(FilterLookup, EveryHeaderRule) {
    struct Break {
        const char *what;
        std::size_t offset;
        std::uint64_t value;
        int width;  // 1 or 8 bytes
    };
    // Offsets count from the start of the file. In the row for a capacity that is too large,
    // 0x3FFFFFFFC is 4 * (2^32 - 1), and adding 4 gives 2^34, still a multiple of 4, so that rule
    // is not the one broken.
    const Break breaks[] = {
        {"magic", 3, '1', 1},
        {"magic lower case", 0, 't', 1},
        {"full_threshold above bucket_capacity", 4, 5, 1},
        {"bucket_capacity 1", 5, 1, 1},
        {"bucket_capacity 5", 5, 5, 1},
        {"hash_type 0", 6, 0, 1},
        {"hash_type 3", 6, 3, 1},
        {"byte-order mark reversed", 8, 0x0102030405060708u, 8},
        {"capacity not a multiple of 4", 24, 4 * n + 1, 8},
        {"capacity 0", 24, 0, 8},
        {"capacity too large", 24, 0x3FFFFFFFCu + 4, 8},
        {"counters differ by more than capacity", 40, 4 * n + 1, 8},
        {"counters wrap below zero", 32, 1, 8},
    };
    Placement p = place("letmein", n);
    for (const auto &b : breaks) {
        FilterBytes file(n);
        // With the password stored, a header rule that was skipped could show as filter_found
        // instead of passing unnoticed.
        file.set_bucket(p.first, 1, p.fingerprint);
        if (b.width == 1)
            file.bytes[b.offset] = static_cast<unsigned char>(b.value);
        else
            file.set_u64(b.offset, b.value);
        EXPECT_EQ(check(file, "letmein"), filter_failed) << b.what;
    }
    // Reserved bytes are not read; the counters may wrap as long as they differ by at most
    // capacity; full_threshold may equal bucket_capacity or be 0. (A file that full has
    // entries in its first and last buckets.)
    FilterBytes file(n);
    file.set_bucket(p.first, 1, p.fingerprint);
    // Visits buckets 0 to 15, then jumps to 1008 and runs to 1023. The counters set below claim a
    // full filter, so empty buckets at either end would make the file fail as never written. The
    // password's own buckets are left as they are.
    for (std::uint64_t k = 0; k < n; k = k == 15 ? n - 16 : k + 1)
        if (k != p.first && k != p.second)
            file.set_bucket(k, 1, 0x123456789ull);
    file.bytes[7] = 0xAA;
    file.set_u64(16, ~0ull);
    file.set_u64(48, ~0ull);
    file.set_u64(56, ~0ull);
    file.set_u64(32, ~0ull - 2);
    file.set_u64(40, 4 * n - 3);  // (4n - 3) - (2^64 - 3) = 4n modulo 2^64
    EXPECT_EQ(check(file, "letmein"), filter_found);
    // At threshold 0 even an empty bucket counts as full, so a lookup without a match goes on to
    // its second bucket. Here the password is still found in its first.
    file.bytes[4] = 0;
    EXPECT_EQ(check(file, "letmein"), filter_found);
}

// A file whose buckets were never written (a copy cut short where the file system had given
// it its length, zeros where a crash lost unflushed data) finds nothing under a valid header:
// it fails instead of letting every password pass, once the header counts entries for half
// the capacity or more (a built filter is fuller) and its first or last 16 buckets are empty.
TEST_F(FilterLookup, BucketsThatWereNeverWrittenFail) {
    Placement p = place("letmein", n);
    // Its entry would otherwise make a range non-empty that a case wants empty. For n = 1024 the
    // first bucket must lie from 16 to 1007.
    ASSERT_TRUE(p.first >= 16 && p.first + 16 < n) << "the test password lands in a probed bucket";
    auto made = [&](std::uint64_t entries, bool start, bool end) {
        FilterBytes file(n);
        file.set_u64(40, entries);
        file.set_bucket(p.first, 1, p.fingerprint);
        for (std::uint64_t k = 16; k + 16 < n; ++k)
            if (k != p.first && k != p.second)
                file.set_bucket(k, 1, 0x123456789ull);
        // One loop serves both ends: k = 0 stands for buckets 0 and 1023, k = 15 for buckets 15
        // and 1008.
        for (std::uint64_t k = 0; k < 16; ++k) {
            if (start && k != p.first && k != p.second)
                file.set_bucket(k, 1, 0x123456789ull);
            if (end && n - 1 - k != p.first && n - 1 - k != p.second)
                file.set_bucket(n - 1 - k, 1, 0x123456789ull);
        }
        return file;
    };
    // The capacity is 4096, so 2 * n = 2048 entries is exactly half and already brings the probe
    // into play, while 2047 does not.
    const struct {
        const char *what;
        std::uint64_t entries;
        bool start, end;
        int expected;
    } cases[] = {
        {"written", 4 * n, true, true, filter_found},
        {"its start never written", 4 * n, false, true, filter_failed},
        {"its end never written", 4 * n, true, false, filter_failed},
        {"half full, its end never written", 2 * n, true, false, filter_failed},
        {"less than half full: empty buckets are no sign", 2 * n - 1, false, false, filter_found},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FilterBytes file = made(c.entries, c.start, c.end);
        EXPECT_EQ(check(file, "letmein"), c.expected);
        // check() reports only filter_failed, which other faults give too. This second file shows
        // that the reason is `unwritten`. The local name hides the fixture's path.
        const std::string path = scratch_path("unwritten.tvk");
        file.write(path);
        FilterReader reader;
        EXPECT_EQ(reader.open(path.c_str()),
                  c.expected == filter_failed ? FilterFault::unwritten : FilterFault::none);
    }
    // A file of zeros after its header, as a cut copy leaves it.
    FilterBytes zeros(n);
    // 3072 entries of 4096 is past the half, so the empty ends count as a sign.
    zeros.set_u64(40, 3 * n);
    EXPECT_EQ(check(zeros, "letmein"), filter_failed);
}

TEST_F(FilterLookup, LengthMustBeExact) {
    FilterBytes file(n);
    FilterBytes shorter = file, longer = file;
    shorter.bytes.pop_back();
    longer.bytes.push_back(0);
    // The unchanged file is accepted first, so the failures below come from the length alone.
    EXPECT_EQ(check(file, "x"), filter_not_found);
    EXPECT_EQ(check(shorter, "x"), filter_failed);
    EXPECT_EQ(check(longer, "x"), filter_failed);
    FilterBytes header_only = file;
    // One byte short of the 64-byte header.
    header_only.bytes.resize(63);
    EXPECT_EQ(check(header_only, "x"), filter_failed);
    header_only.bytes.clear();
    EXPECT_EQ(check(header_only, "x"), filter_failed);
}

TEST_F(FilterLookup, PathsThatAreNoFilter) {
    EXPECT_EQ(check_filter(scratch_path("missing").c_str(), "x"), filter_failed);
    std::string directory = scratch_path("a-directory");
    std::filesystem::create_directories(directory);
    EXPECT_EQ(check_filter(directory.c_str(), "x"), filter_failed);
    EXPECT_EQ(check_filter(nullptr, "x"), filter_failed);
}

TEST_F(FilterLookup, SingleBucketFile) {
    // With one bucket both indexes are 0, so a full bucket sends the lookup to the same bucket
    // again. That second reading must neither fail nor change the answer, and the known-answer
    // string lands here too.
    Placement p = place("solo", 1);
    EXPECT_EQ(p.first, 0u);
    EXPECT_EQ(p.second, 0u);
    FilterBytes file(1);
    std::uint64_t entries[4] = {p.fingerprint + 1, p.fingerprint + 2, p.fingerprint + 3,
                                p.fingerprint};
    unsigned char packed[16];
    pack_bucket(entries, 4, packed);
    file.set_bucket(0, packed);
    EXPECT_EQ(check(file, "solo"), filter_found);
    EXPECT_EQ(check(file, "not solo"), filter_not_found);
}

// The second bucket is read only behind a full first one: a malformed second bucket shows
// whether it was read.
TEST_F(FilterLookup, SecondBucketOnlyBehindAFullFirst) {
    const char *password = distinct_password();
    Placement p = place(password, n);
    FilterBytes file(n);
    file.set_bucket(p.second, 0, 1);  // malformed
    // A well-formed single entry that does not match. The default threshold lies above one entry,
    // so the lookup must stop before the malformed second bucket.
    file.set_bucket(p.first, 1, p.fingerprint + 1);
    EXPECT_EQ(check(file, password), filter_not_found) << "a first bucket below full_threshold ends the lookup";

    fill_bucket(file, p.first, p.fingerprint);
    EXPECT_EQ(check(file, password), filter_failed) << "a full first bucket leads to the second";

    // The arguments after the bucket count are bucket_capacity and full_threshold.
    FilterBytes low_threshold(n, 4, 1);
    low_threshold.set_bucket(p.second, 0, 1);
    low_threshold.set_bucket(p.first, 1, p.fingerprint + 1);
    EXPECT_EQ(check(low_threshold, password), filter_failed) << "one entry is full at threshold 1";

    // Replaces the malformed second bucket, so the lookup can now run to its end.
    fill_bucket(file, p.second, p.fingerprint);
    EXPECT_EQ(check(file, password), filter_not_found) << "two full buckets without a match";

    std::uint64_t entries[4] = {p.fingerprint + 1, p.fingerprint, p.fingerprint + 2,
                                p.fingerprint + 3};
    unsigned char packed[16];
    pack_bucket(entries, 4, packed);
    file.set_bucket(p.second, packed);
    EXPECT_EQ(check(file, password), filter_found) << "found in the second bucket";

    // The match is still in the second bucket, but a malformed first one must end the lookup as
    // failed rather than be passed over.
    file.set_bucket(p.first, 0, 1);
    EXPECT_EQ(check(file, password), filter_failed) << "a malformed first bucket";
}

// Buckets that are malformed only in their order, or hold more than bucket_capacity.
TEST_F(FilterLookup, MalformedBuckets) {
    const char *password = distinct_password();
    Placement p = place(password, n);
    struct Bad {
        const char *what;
        std::uint64_t high, low;
        unsigned capacity;
    };
    // The high word's top bits tell how many entries a bucket holds: six bits 0x3D for two, five
    // bits 0x1F for three, otherwise a 12-bit combination for four. The remaining 122 bits give
    // two entries 61 bits apiece, and 123 bits give three entries 41. The last two rows break
    // nothing but the capacity, so they would be acceptable in a file with larger buckets.
    const Bad bads[] = {
        {"H = 0, L not 0", 0, 1, 4},
        {"two entries ascending", (0x3Dull << 58) | 1, 0, 4},
        {"three entries ascending", (0x1Full << 59) | 1, 0, 4},
        {"combination 3877", 3877ull << 52, 0, 4},
        {"top bits 0 with H above 1", 7, 0, 4},
        {"four entries in a bucket of capacity 3", 1ull << 52, 0, 3},
        {"three entries in a bucket of capacity 2", 0x1Full << 59, 0, 2},
    };
    for (const auto &bad : bads) {
        // The threshold follows the capacity, since a full_threshold above bucket_capacity would
        // already fail in the header and hide the bucket rule under test.
        FilterBytes file(n, bad.capacity, bad.capacity);
        file.set_bucket(p.first, bad.high, bad.low);
        EXPECT_EQ(check(file, password), filter_failed) << bad.what;
        // Only a lookup that reads the bucket notices it.
        file.set_bucket(p.first, 0, 0);
        // Steps over the known-answer string's bucket, which is read in every lookup and would
        // turn the answer into filter_failed. If the neighbour is the password's second bucket, it
        // still goes unread, because the first one is empty.
        file.set_bucket(p.first + 1 == test_string.first ? p.first + 2 : p.first + 1, bad.high,
                        bad.low);
        EXPECT_EQ(check(file, password), filter_not_found) << bad.what << ", elsewhere";
    }
}

TEST_F(FilterLookup, WidthOfTheComparison) {
    const char *password = distinct_password();
    Placement p = place(password, n);
    // A bucket filled to capacity keeps 33, 41 or 61 bits per entry for capacities of 4, 3 and 2.
    // A short entry alone in its bucket is therefore compared only on that many bits.
    std::uint64_t low33 = p.fingerprint & ((1ull << 33) - 1);
    std::uint64_t low41 = p.fingerprint & ((1ull << 41) - 1);
    // An entry below 2^33, alone in its bucket, matches on the low 33 bits when buckets hold 4.
    FilterBytes file(n);
    file.set_bucket(p.first, 1, low33);
    EXPECT_EQ(check(file, password), filter_found);
    FilterBytes three(n, 3, 3);
    three.set_bucket(p.first, 1, low33);
    // If bits 33 to 40 of the fingerprint happen to be 0, both cuts are the same number and the
    // entry rightly matches, so the expected answer is worked out from the fingerprint.
    EXPECT_EQ(check(three, password), low33 == low41 ? filter_found : filter_not_found) << "41 bits when buckets hold 3";
    three.set_bucket(p.first, 1, low41);
    EXPECT_EQ(check(three, password), filter_found);
    FilterBytes two(n, 2, 2);
    two.set_bucket(p.first, 1, low41);
    // The same allowance for bits 41 to 60, with buckets that hold 2.
    EXPECT_EQ(check(two, password), low41 == (p.fingerprint & ((1ull << 61) - 1)) ? filter_found : filter_not_found);
    two.set_bucket(p.first, 1, p.fingerprint & ((1ull << 61) - 1));
    EXPECT_EQ(check(two, password), filter_found);
    // A full 64-bit entry must agree in every bit.
    file.set_bucket(p.first, 1, p.fingerprint ^ (1ull << 63));
    EXPECT_EQ(check(file, password), p.fingerprint < (1ull << 61) ? filter_found : filter_not_found);
}

TEST_F(FilterLookup, HashTypeDecidesTheDigest) {
    // The last argument is the hash type. The byte 0x80 lies outside ASCII. The escape ends at `r`
    // because that is no hex digit; a letter from a to f there would become part of it.
    Placement nt = place("Passw\x80rd", n, 2);
    Placement plain = place("Passw\x80rd", n, 1);
    ASSERT_NE(nt.fingerprint, plain.fingerprint);
    FilterBytes file(n, 4, 4, 2);
    file.set_bucket(nt.first, 1, nt.fingerprint);
    EXPECT_EQ(check(file, "Passw\x80rd"), filter_found);
    // Only the header's hash_type changes. The stored entry stays, but the password is now hashed
    // the other way.
    file.bytes[6] = 1;
    EXPECT_EQ(check(file, "Passw\x80rd"), nt.first == plain.first ? filter_failed : filter_not_found);
    file.set_bucket(plain.first, 1, plain.fingerprint);
    EXPECT_EQ(check(file, "Passw\x80rd"), filter_found);
}

// The known-answer test runs after every lookup: a malformed bucket under the test string,
// or broken hashing, turn every answer into "cannot be carried out".
TEST_F(FilterLookup, KnownAnswerTest) {
    const char *password = distinct_password();
    Placement p = place(password, n);
    FilterBytes file(n);
    file.set_bucket(p.first, 1, p.fingerprint);
    // The password's own bucket is sound and holds a match, yet the answer must be failed, because
    // the known-answer test reads this bucket afterwards.
    file.set_bucket(test_string.first, 0, 1);
    EXPECT_EQ(check(file, password), filter_failed);
    file.set_bucket(test_string.first, 1, test_string.fingerprint);
    EXPECT_EQ(check(file, password), filter_found);

    // The switch acts on the whole process, not on one file. The checks up to its reset are
    // EXPECTs, which do not leave the test, so a failure among them cannot carry broken hashing
    // into later tests.
    set_filter_digest_fault(true);
    EXPECT_EQ(check(file, password), filter_failed);
    EXPECT_EQ(check(file, "anything else"), filter_failed);
    set_filter_digest_fault(false);
    EXPECT_EQ(check(file, password), filter_found);
}

// Every check opens the file anew.
TEST_F(FilterLookup, ReplacedFileTakesEffect) {
    Placement p = place("rotated", n);
    FilterBytes with(n), without(n);
    with.set_bucket(p.first, 1, p.fingerprint);
    EXPECT_EQ(check(without, "rotated"), filter_not_found);
    // Written beside the old file and then renamed over it, so the path never names a half-written
    // filter. check_filter is called directly because check() would write the file again.
    std::string replacement = path + ".new";
    with.write(replacement);
    std::filesystem::rename(replacement, path);
    EXPECT_EQ(check_filter(path.c_str(), "rotated"), filter_found);
    FilterBytes broken = with;
    broken.bytes[0] = 'X';
    EXPECT_EQ(check(broken, "rotated"), filter_failed);
}

// Offsets beyond 32 bits: a sparse file of more than 4 GiB with real buckets near its end.
TEST_F(FilterLookup, FileLargerThan4GiB) {
    // 335544320 buckets of 16 bytes are 5368709120 bytes.
    const std::uint64_t big = (1ull << 28) + (1ull << 26);  // 5 GiB of buckets
    const std::uint64_t limit = 1ull << 32;
    std::string far_password, near_miss;
    Placement far{}, miss{};
    for (int i = 0; far_password.empty() || near_miss.empty(); ++i) {
        std::string candidate = "far-" + std::to_string(i);
        Placement c = place(candidate.c_str(), big);
        // Keeps only candidates whose first bucket starts beyond 4.5 GiB, about one in ten. An
        // offset cut to 32 bits would then point to a wrong place in the file.
        if (64 + 16 * c.first <= limit + (1ull << 29))
            continue;
        if (far_password.empty()) {
            far_password = candidate;
            far = c;
        } else if (c.first != far.first) {
            // Its first bucket differs from the found password's, so writing its entry does not
            // overwrite the other one.
            near_miss = candidate;
            miss = c;
        }
    }
    // A header without buckets. These are written straight to disk below, since building the file
    // in memory would take 5 GiB.
    FilterBytes head(0);
    head.set_u64(24, 4 * big);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    bool written = std::fwrite(head.bytes.data(), 1, 64, file) == 64;
    auto put_bucket = [&](std::uint64_t bucket, std::uint64_t high, std::uint64_t low) {
        unsigned char bytes[16];
        filter_test::put_le64(bytes, high);
        filter_test::put_le64(bytes + 8, low);
        return seek_to(file, std::int64_t(64 + 16 * bucket), SEEK_SET) &&
               std::fwrite(bytes, 1, 16, file) == 16;
    };
    written = written && put_bucket(far.first, 1, far.fingerprint);
    written = written && put_bucket(miss.first, 1, miss.fingerprint + 1);
    // Writing the last bucket gives the file its full length. The gaps skipped by seeking read as
    // zeros, which are empty buckets.
    written = written && put_bucket(big - 1, 0, 0);
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its own result counts too, because buffered data may fail to reach the disk only then.
    written = std::fclose(file) == 0 && written;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    // A file system without sparse files or with too little room is no failure of the lookup.
    // TearDown still removes what was written.
    if (!written || error || size != 64 + 16 * big)
        GTEST_SKIP() << "this system cannot make a sparse file of 5 GiB here";

    EXPECT_EQ(check_filter(path.c_str(), far_password.c_str()), filter_found);
    EXPECT_EQ(check_filter(path.c_str(), near_miss.c_str()), filter_not_found);
    FilterReader reader;
    ASSERT_EQ(reader.open(path.c_str()), FilterFault::none);
    EXPECT_EQ(reader.lookup(far_password.c_str()), filter_found);
    EXPECT_EQ(reader.lookup(near_miss.c_str()), filter_not_found);
    // The reader has to let go of the file before its length is changed, which a system may refuse
    // while it is held.
    reader.close();
    // One byte more: the length no longer matches.
    std::filesystem::resize_file(path, 64 + 16 * big + 1, error);
    // If the file could not be grown, this last step is left out.
    if (!error) {
        EXPECT_EQ(check_filter(path.c_str(), far_password.c_str()), filter_failed);
    }
}

}  // namespace

namespace {

// The check's last step: a filter member is refused, and a filter that cannot be used refuses
// every password that gets that far.
TEST(FilterInCheck, MembersRefusedAndBrokenFilesFailClosed) {
    std::string path = scratch_path("check.tvk");
    FilterBytes file(n);
    Placement p = place("a#1Bacc", n);
    file.set_bucket(p.first, 1, p.fingerprint);
    file.write(path);

    PolicyParams params;
    reset_params(&params);
    // One byte more than size() makes room for the terminating NUL, which the memcpy below copies
    // along with the path.
    params.quality.filter = static_cast<char *>(std::malloc(path.size() + 1));
    std::memcpy(params.quality.filter, path.c_str(), path.size() + 1);
    EXPECT_STREQ(check_quality(&params.quality, "a#1Bacc", nullptr, nullptr),
                 "appears to be in a database");
    // nullptr means accepted. The same password is refused further down, so those refusals can
    // only come from the filter.
    EXPECT_EQ(check_quality(&params.quality, "q%7Zmmtt", nullptr, nullptr), nullptr);
    EXPECT_STREQ(check_quality(&params.quality, "short", nullptr, nullptr), "too short")
        << "earlier steps come first";
    // hash_type 3 is not valid, so the file exists but cannot be used. The parameters stay the
    // same, so the check has to notice the new contents behind the same path.
    FilterBytes broken = file;
    broken.bytes[6] = 3;
    broken.write(path);
    EXPECT_STREQ(check_quality(&params.quality, "q%7Zmmtt", nullptr, nullptr), "check failed");
    // With the file gone, the password must be refused as well, not accepted for want of a filter.
    std::remove(path.c_str());
    EXPECT_STREQ(check_quality(&params.quality, "q%7Zmmtt", nullptr, nullptr), "check failed");
    free_params(&params);
}

}  // namespace
