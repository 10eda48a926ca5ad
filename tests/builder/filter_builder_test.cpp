#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/filter.h"
#include "engine/filter_format.h"
#include "engine/filter_reader.h"
#include "fileio/replace.h"
#include "tests/common/scratch_folder.h"
#include "builder/filter_builder.h"
#include "builder/hex_digest.h"
#include "builder/line_reader.h"

namespace {

namespace fs = std::filesystem;

class FilterBuild : public ::testing::Test {
protected:
    ScratchFolder scratch{"builder"};
    const fs::path &directory = scratch.folder();

    std::string path(const char *name) const { return scratch.path(name); }

    // Builds `out` from the given input text; returns the error text, empty on success.
    std::string build(const std::string &text, FilterInput input, const FilterBuildOptions &options,
                      const std::string &out, FilterBuildReport *report_out = nullptr) {
        std::string input_path = scratch.write("input.txt", text);
        std::FILE *file = std::fopen(input_path.c_str(), "rb");
        std::string error;
        FilterBuildReport report;
        bool ok;
        {
            FilterBuilder builder(options);
            ok = builder.create(out, error) && builder.read(file, input, error) &&
                 builder.finish(report, error);
        }
        std::fclose(file);
        fs::remove(input_path);
        if (report_out != nullptr)
            *report_out = report;
        return ok ? std::string() : error.empty() ? "failed" : error;
    }

    std::vector<std::string> leftovers(const std::string &keep) const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(directory))
            if (entry.path().filename() != keep)
                names.push_back(entry.path().filename().string());
        return names;
    }
};

std::string numbered_passwords(const char *prefix, int count, std::vector<std::string> &list) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        list.push_back(prefix + std::to_string(i * 7919 % 100003));
        text += list.back() + (i % 3 == 0 ? "\r\n" : "\n");
    }
    return text;
}

// Every entry given is found, for every bucket capacity and hash type, and entries not given
// are (all but certainly) not found.
TEST_F(FilterBuild, RoundTripForEveryCapacityAndHashType) {
    for (unsigned capacity : {2u, 3u, 4u})
        for (unsigned hash_type : {1u, 2u})
            for (int count : {0, 1, 7, 3000}) {
                SCOPED_TRACE("capacity " + std::to_string(capacity) + ", hash type " +
                             std::to_string(hash_type) + ", " + std::to_string(count));
                std::vector<std::string> passwords;
                std::string text = numbered_passwords("pw\x80-", count, passwords);
                FilterBuildOptions options;
                options.hash_type = hash_type;
                options.bucket_capacity = capacity;
                std::string out = path("round.tvk");
                FilterBuildReport report;
                ASSERT_EQ(build(text, FilterInput::plain, options, out, &report), "");
                EXPECT_EQ(report.entries, std::uint64_t(count));
                EXPECT_EQ(fs::file_size(out), report.file_size);
                EXPECT_EQ(report.file_size, 64 + 4 * report.capacity);
                for (const auto &password : passwords)
                    ASSERT_EQ(check_filter(out.c_str(), password.c_str()), filter_found) << password;
                int false_positives = 0;
                for (int i = 0; i < 300; ++i)
                    false_positives +=
                        check_filter(out.c_str(), ("absent-" + std::to_string(i)).c_str()) !=
                        filter_not_found;
                EXPECT_EQ(false_positives, 0);
                EXPECT_EQ(leftovers("round.tvk"), std::vector<std::string>{});
            }
}

TEST_F(FilterBuild, DigestInputAndItsHeader) {
    std::mt19937_64 random(11);
    std::vector<std::array<unsigned char, 16>> digests(5000);
    std::string text;
    char hex[3];
    for (std::size_t i = 0; i < digests.size(); ++i) {
        for (auto &byte : digests[i]) {
            byte = static_cast<unsigned char>(random());
            std::snprintf(hex, sizeof hex, i % 2 ? "%02X" : "%02x", byte);
            text += hex;
        }
        text += i % 5 == 0 ? ":12\n" : "\n";
        if (i % 10 == 0)
            text += "\n";  // empty lines are skipped
    }
    for (FilterInput input : {FilterInput::nt, FilterInput::md4}) {
        FilterBuildOptions options;
        options.hash_type = input == FilterInput::nt ? 2 : 1;
        options.full_threshold = 3;
        std::string out = path("digests.tvk");
        FilterBuildReport report;
        ASSERT_EQ(build(text + text, input, options, out, &report), "");
        EXPECT_EQ(report.entries, digests.size()) << "repeated digests are stored once";
        EXPECT_EQ(report.duplicates, digests.size());
        EXPECT_GE(report.fill, 0.9);

        FilterFile filter;
        FilterHeader header;
        ASSERT_EQ(open_filter(out.c_str(), &filter, &header), FilterFault::none);
        EXPECT_EQ(header.hash_type, options.hash_type);
        EXPECT_EQ(header.full_threshold, 3u);
        EXPECT_EQ(header.bucket_capacity, 4u);
        EXPECT_EQ(header.second_counter - header.first_counter, digests.size());
        for (const auto &digest : digests)
            ASSERT_EQ(filter_lookup_digest(filter, digest.data()), filter_found);
        close_filter(&filter);
    }
}

// --min-count keeps the digests whose count reaches it; a line without a count counts once,
// and a count too large for 64 bits as the largest.
TEST_F(FilterBuild, MinimumCount) {
    struct Line {
        const char *count;  // what follows the digest
        bool kept;          // with a minimum of 3
    };
    const Line lines[] = {
        {":3", true},  {":2", false}, {"", false},        {":1000", true},
        {":0", false}, {":03", true}, {":99999999999999999999999", true}, {":3\r", true},
    };
    std::mt19937_64 random(12);
    std::vector<std::array<unsigned char, 16>> digests;
    std::string text;
    char hex[3];
    for (const Line &line : lines) {
        digests.emplace_back();
        for (auto &byte : digests.back()) {
            byte = static_cast<unsigned char>(random());
            std::snprintf(hex, sizeof hex, "%02x", byte);
            text += hex;
        }
        text += std::string(line.count) + "\n";
    }
    FilterBuildOptions options;
    options.min_count = 3;
    FilterBuildReport report;
    const std::string out = path("common.tvk");
    ASSERT_EQ(build(text, FilterInput::nt, options, out, &report), "");
    EXPECT_EQ(report.entries, 5u);
    EXPECT_EQ(report.below_min_count, 3u);
    FilterReader reader;
    ASSERT_EQ(reader.open(out.c_str()), FilterFault::none);
    for (std::size_t i = 0; i < digests.size(); ++i)
        EXPECT_EQ(reader.lookup_digest(digests[i].data()), lines[i].kept ? filter_found : filter_not_found)
            << "count " << lines[i].count;
}

// Many digests that share their first bucket: each has its own second bucket to go to.
TEST_F(FilterBuild, DigestsSharingTheirFirstBucket) {
    std::mt19937_64 random(13);
    std::string text;
    std::vector<std::array<unsigned char, 16>> digests(600);
    char hex[3];
    for (std::size_t i = 0; i < digests.size(); ++i) {
        for (std::size_t j = 0; j < 16; ++j) {
            digests[i][j] = j < 4 && i < 300 ? 0xAB : static_cast<unsigned char>(random());
            std::snprintf(hex, sizeof hex, "%02x", digests[i][j]);
            text += hex;
        }
        text += "\n";
    }
    FilterBuildOptions options;
    options.hash_type = 1;
    std::string out = path("clustered.tvk");
    ASSERT_EQ(build(text, FilterInput::md4, options, out), "");
    FilterFile filter;
    ASSERT_EQ(open_filter(out.c_str(), &filter), FilterFault::none);
    for (const auto &digest : digests)
        ASSERT_EQ(filter_lookup_digest(filter, digest.data()), filter_found);
    close_filter(&filter);
}

// A small set whose entries crowd a few buckets of the tables sized for it is built in a larger
// table. Found by the fuzzer: 15 passwords (the empty one among them, as the NT digest lines of
// a breach list hold it), six with their first bucket in the lowest fiftieth of the range, for
// which 2-entry buckets had no place up to four times the table's size.
TEST_F(FilterBuild, SmallSetCrowdingAFewBuckets) {
    const std::vector<std::string> passwords = {"", "\x10w8", "#@w9", "5", "79", "F", "b", "p1",
                                                "pp", "pw8", "pw9", "p\xff\xffw1", "r&", "~w0",
                                                "\xfa\xff\x03"};
    std::vector<std::array<unsigned char, 16>> digests(passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i)
        password_digest(2, passwords[i].c_str(), digests[i].data());
    FilterBuildOptions options;
    options.hash_type = 2;
    options.bucket_capacity = 2;
    const std::string out = path("crowded.tvk");
    FilterBuildReport report;
    std::string error;
    ASSERT_TRUE(build_filter(out, reinterpret_cast<const unsigned char (*)[16]>(digests.data()),
                             digests.size(), options, report, error))
        << error;
    EXPECT_EQ(report.entries, 15u);
    EXPECT_GT(report.resizes, 0u);
    FilterFile filter;
    ASSERT_EQ(open_filter(out.c_str(), &filter), FilterFault::none);
    for (const std::string &password : passwords)
        EXPECT_EQ(filter_lookup(filter, password.c_str()), filter_found) << password;
    close_filter(&filter);
}

// Digests that agree in their index value and in the low half of their fingerprint share both
// buckets in every table: at most twice the bucket capacity of them can be stored.
TEST_F(FilterBuild, TooManyEntriesSharingBothBuckets) {
    for (int count : {8, 9}) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            char line[40];
            std::snprintf(line, sizeof line, "abcdef01%08x0a0b0c0d%08x\n", i, 1000 + i);
            text += line;
        }
        std::string out = path("crafted.tvk");
        FilterBuildOptions options;
        options.hash_type = 1;
        std::string error = build(text, FilterInput::md4, options, out);
        if (count == 8) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find("cannot be placed"), std::string::npos) << error;
            EXPECT_EQ(leftovers("crafted.tvk"), std::vector<std::string>{});
        }
        std::filesystem::remove(out);
    }
}

// A bucket capacity of 4 reaches the fill the table is sized for.
TEST_F(FilterBuild, FillWithFourEntryBuckets) {
    std::mt19937_64 random(5);
    std::string text;
    char line[34];
    for (int i = 0; i < 200000; ++i) {
        std::snprintf(line, sizeof line, "%016llx%016llx\n", (unsigned long long)random(),
                      (unsigned long long)random());
        text += line;
    }
    FilterBuildOptions options;
    FilterBuildReport report;
    std::string out = path("fill.tvk");
    ASSERT_EQ(build(text, FilterInput::nt, options, out, &report), "");
    EXPECT_GE(report.fill, 0.95);
    EXPECT_LT(report.false_positive_rate, 1e-8);
    EXPECT_GT(report.false_positive_rate, 1e-10);
}

TEST_F(FilterBuild, BadDigestLinesWriteNothing) {
    const std::string good = "0123456789abcdef0123456789ABCDEF\n";
    struct Bad {
        std::string line;
        const char *says;
    };
    const Bad bads[] = {
        {"0123456789abcdef0123456789abcde", "31 hexadecimal digits"},
        {"0123456789abcdef0123456789abcdef0", "33 hexadecimal digits"},
        {"0123456789abcdefg123456789abcdef", "character 17 is not a hexadecimal digit"},
        {" 0123456789abcdef0123456789abcdef", "character 1 is not"},
        {"0123456789abcdef0123456789abcdef:", "no count"},
        {"0123456789abcdef0123456789abcdef:1x", "not a decimal number"},
        {"0123456789abcdef0123456789abcdef 5", "character 33 is not"},
    };
    std::string out = path("never.tvk");
    for (const auto &bad : bads) {
        std::string error = build(good + good + bad.line + "\n" + good, FilterInput::nt, {}, out);
        EXPECT_NE(error.find("line 3: "), std::string::npos) << error;
        EXPECT_NE(error.find(bad.says), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(leftovers(""), std::vector<std::string>{});
    }
}

// Every byte value in every position of a digest line: only hexadecimal digits pass, and
// they decode to their value whatever their case.
TEST(DigestLine, EveryByteInEveryPosition) {
    const std::string base = "00112233445566778899aabbccddeeff";
    for (int position = 0; position < 32; ++position)
        for (int byte = 0; byte < 256; ++byte) {
            std::string line = base;
            line[std::size_t(position)] = char(byte);
            unsigned char digest[16];
            std::string why;
            bool hex_digit = std::isxdigit(byte) != 0;
            ASSERT_EQ(parse_digest_line(line.data(), line.size(), digest, why), hex_digit)
                << "byte " << byte << " at " << position;
            if (hex_digit) {
                int value = byte <= '9' ? byte - '0' : (byte | 0x20) - 'a' + 10;
                int got = position % 2 == 0 ? digest[position / 2] >> 4 : digest[position / 2] & 15;
                ASSERT_EQ(got, value) << "byte " << byte << " at " << position;
            }
        }
}

// A failure while writing leaves an earlier file as it was and no temporary file behind.
// A build puts its file in the place of one that a lookup holds open, and the holder sees the
// new one at its next look; nothing is left behind once the old one is let go.
TEST_F(FilterBuild, ReplacesAFileThatALookupHolds) {
    std::string out = path("held.tvk");
    ASSERT_EQ(build("one\n", FilterInput::plain, {}, out), "");
    HeldFilter held(0);
    ASSERT_EQ(held.check(out.c_str(), "one"), filter_found);
    ASSERT_EQ(build("two\n", FilterInput::plain, {}, out), "");
    EXPECT_EQ(held.check(out.c_str(), "two"), filter_found);
    EXPECT_EQ(held.check(out.c_str(), "one"), filter_not_found);
    held.release();
    EXPECT_EQ(leftovers("held.tvk"), std::vector<std::string>{});
}

TEST_F(FilterBuild, FailedWriteKeepsTheOldFile) {
    std::string out = path("kept.tvk");
    ASSERT_EQ(build("one\ntwo\n", FilterInput::plain, {}, out), "");
    auto size = fs::file_size(out);
    EXPECT_NE(build("three\n", FilterInput::plain, {}, path("missing-dir/x.tvk")), "");
    FilterBuildOptions bad;
    bad.bucket_capacity = 5;
    EXPECT_NE(build("three\n", FilterInput::plain, bad, out), "");
    EXPECT_EQ(fs::file_size(out), size);
    EXPECT_EQ(check_filter(out.c_str(), "two"), filter_found);
    EXPECT_EQ(leftovers("kept.tvk"), std::vector<std::string>{});
}

TEST_F(FilterBuild, LineReaderKeepsLinesWhole) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += std::string(std::size_t(i % 97), char('a' + i % 26)) + "\n";
    text += "last without newline";
    std::FILE *file = std::fopen(scratch.write("lines.txt", text).c_str(), "rb");
    LineReader reader(file, 4096);  // refills many times over
    char *line;
    std::size_t length;
    int count = 0;
    while (reader.next(line, length)) {
        if (count < 5000)
            ASSERT_EQ(std::string(line, length), std::string(std::size_t(count % 97), char('a' + count % 26)));
        else
            EXPECT_STREQ(line, "last without newline");
        ++count;
    }
    EXPECT_EQ(count, 5001);
    EXPECT_FALSE(reader.too_long());
    std::fclose(file);
}

}  // namespace

namespace {

// `count` random digest lines, as a breach list gives them, and after them every tenth line
// again when `repeats` is set.
std::string digest_lines(std::size_t count, std::uint64_t seed, bool repeats = true) {
    std::mt19937_64 random(seed);
    std::string text, line(33, '\n');
    std::vector<std::string> repeated;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(line.data(), 34, "%016llx%016llx", (unsigned long long)random(),
                      (unsigned long long)random());
        line[32] = '\n';
        text += line;
        if (repeats && i % 10 == 0)
            repeated.push_back(line);
    }
    for (const std::string &again : repeated)
        text += again;
    return text;
}

}  // namespace

// The file does not depend on how it was built: in memory or in spilled runs, on one thread
// or several, with unnamed or named scratch files. The input comes in small chunks, so that
// every thread reads some into a run of its own and the runs are merged; large enough that
// the table is filled on several threads too. Without repeats across the runs, their entries
// are placed in one merge; with them, counted first.
TEST_F(FilterBuild, SameBytesWhateverTheMemoryAndThreads) {
    struct Setting {
        const char *what;
        std::size_t run_entries;
        unsigned threads;
        bool named;
    };
    const Setting settings[] = {
        {"in memory, one thread", 0, 1, false},
        {"in memory, two threads", 0, 2, false},
        {"in memory, eight threads", 0, 8, false},
        {"spilled, one thread", 30000, 1, false},
        {"spilled, three threads", 20000, 3, false},
        {"spilled, named scratch files", 15000, 4, true},
    };
    for (bool repeats : {true, false}) {
        const std::string text = digest_lines(100000, repeats ? 17 : 18, repeats);
        std::string reference;
        for (const Setting &setting : settings) {
            SCOPED_TRACE(std::string(setting.what) + (repeats ? ", repeats" : ", no repeats"));
            FilterBuildOptions options;
            options.run_entries = setting.run_entries;
            options.threads = setting.threads;
            options.chunk_bytes = 64 << 10;
            fileio::set_unnamed_files(!setting.named);
            FilterBuildReport report;
            const std::string out = path("same.tvk");
            const std::string error = build(text, FilterInput::nt, options, out, &report);
            fileio::set_unnamed_files(true);
            ASSERT_EQ(error, "");
            EXPECT_EQ(report.entries, 100000u);
            EXPECT_EQ(report.duplicates, repeats ? 10000u : 0u);
            EXPECT_EQ(report.threads, setting.threads);
            EXPECT_EQ(report.spilled_runs > 0, setting.run_entries != 0) << report.spilled_runs;
            const std::string bytes = scratch.read("same.tvk");
            if (reference.empty())
                reference = bytes;
            EXPECT_TRUE(bytes == reference) << "the file differs";
            EXPECT_EQ(leftovers("same.tvk"), std::vector<std::string>{});
        }
    }
}

// A build into memory holds the bytes the file gets, and writes no file: sets from one digest
// to a few hundred, in small tables whose last walks take many kicks (and some a larger
// table), spilled and not, on one thread and four.
TEST_F(FilterBuild, InMemoryBytesAreTheFiles) {
    std::mt19937_64 random(5);
    int resized = 0;
    for (int k = 0; k < 60; ++k) {
        std::vector<std::array<unsigned char, 16>> digests(1 + random() % (k < 40 ? 24 : 400));
        for (auto &digest : digests)
            for (unsigned char &byte : digest)
                byte = static_cast<unsigned char>(random());
        FilterBuildOptions options;
        options.bucket_capacity = 2 + k % 3;
        options.threads = k % 2 == 0 ? 1 : 4;
        options.memory = 16 << 20;
        options.run_entries = k % 4 == 3 ? 16 : 0;
        const auto *given = reinterpret_cast<const unsigned char (*)[16]>(digests.data());
        SCOPED_TRACE("set " + std::to_string(k) + " of " + std::to_string(digests.size()));
        FilterBuildReport report, in_memory_report;
        std::string error;
        std::vector<unsigned char> image;
        ASSERT_TRUE(build_filter_image(directory.string() + "/", given, digests.size(), options,
                                       in_memory_report, image, error))
            << error;
        EXPECT_EQ(leftovers(""), std::vector<std::string>{});
        ASSERT_TRUE(build_filter(path("built.tvk"), given, digests.size(), options, report, error))
            << error;
        EXPECT_TRUE(scratch.read("built.tvk") == std::string(image.begin(), image.end()));
        EXPECT_EQ(in_memory_report.resizes, report.resizes);
        resized += report.resizes > 0 ? 1 : 0;
        fs::remove(path("built.tvk"));
    }
    EXPECT_GT(resized, 0);  // some tables had to grow after walks that gave up
}

// Lines are parsed on several threads in chunks of megabytes: a bad line still gets its own
// number, and the first of two bad lines is the one reported.
TEST_F(FilterBuild, BadLinesAreNumberedAcrossChunks) {
    std::string text = digest_lines(400000, 5);  // about 15 MB: several chunks
    const std::size_t line_length = 33;
    auto spoil = [&](std::size_t line) { text[(line - 1) * line_length + 7] = 'x'; };
    spoil(351234);
    spoil(280001);
    FilterBuildOptions options;
    options.threads = 4;
    EXPECT_EQ(build(text, FilterInput::nt, options, path("bad.tvk")),
              "line 280001: character 8 is not a hexadecimal digit (32 hexadecimal digits "
              "expected, optionally followed by \":\" and a count)");
    EXPECT_EQ(leftovers(""), std::vector<std::string>{});

    std::string long_line = digest_lines(200000, 6);
    long_line.insert(33 * 150000, std::string((1 << 20) + 1, 'a') + "\n");
    EXPECT_EQ(build(long_line, FilterInput::plain, options, path("long.tvk")),
              "line 150001: longer than 1 MiB");
    EXPECT_EQ(leftovers(""), std::vector<std::string>{});
}

// The temporary file beside the output has a short name: any name the file system allows
// for the output works, with or without an old file in its place. (Windows limits the whole
// path, which its programs see as at most 259 characters.)
TEST_F(FilterBuild, LongestOutputNames) {
#ifdef _WIN32
    const std::size_t folder = scratch.path("").size();
    ASSERT_LT(folder, 240u);
    const std::size_t lengths[] = {245 - folder, 252 - folder, 259 - folder};
#else
    const std::size_t lengths[] = {245, 250, 255};
#endif
    for (std::size_t length : lengths) {
        const std::string name = std::string(length - 4, 'f') + ".tvk";
        const std::string out = scratch.path(name);
        for (bool named : {false, true}) {
            fileio::set_unnamed_files(!named);
            EXPECT_EQ(build("one\n", FilterInput::plain, {}, out), "") << length;
            EXPECT_EQ(build("one\ntwo\n", FilterInput::plain, {}, out), "") << length;
            fileio::set_unnamed_files(true);
            EXPECT_EQ(check_filter(out.c_str(), "two"), 1);
        }
        EXPECT_EQ(leftovers(name), std::vector<std::string>{});
        fs::remove(out);
    }
}
