// The filter held open: what it answers follows the file its path names, looked at no more
// often than it is told, and a file put in its place by a rename is seen.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/filter_format.h"
#include "engine/filter_reader.h"
#include "filter_files.h"

namespace {

using filter_test::FilterBytes;
using filter_test::Placement;
using filter_test::place;
using filter_test::scratch_path;

constexpr std::uint64_t n = 1024;

// Two files told apart by one password: "rotated" is in `with` only.
struct TwoFilters : ::testing::Test {
    std::string path = scratch_path(std::string("held-") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    FilterBytes with{n}, without{n};

    TwoFilters() {
        Placement p = place("rotated", n);
        with.set_bucket(p.first, 1, p.fingerprint);
    }
    void TearDown() override {
        std::remove(path.c_str());
        std::remove((path + ".new").c_str());
    }
    // Puts `file` in the path's place by a rename, as `filter build` does (on Windows a held
    // file is moved aside first: it cannot be renamed over while open).
    void rename_in(const FilterBytes &file) {
        file.write(path + ".new");
        std::error_code error;
        std::filesystem::rename(path + ".new", path, error);
        if (error) {
            const std::string aside = path + ".old" + std::to_string(++aside_count);
            std::filesystem::rename(path, aside);
            std::filesystem::rename(path + ".new", path);
            std::filesystem::remove(aside, error);
        }
    }
    int aside_count = 0;
};

TEST_F(TwoFilters, LooksAtThePathAgainAndFollowsIt) {
    HeldFilter held(0);  // looks at every check
    without.write(path);
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_not_found);
    rename_in(with);
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_found) << "replaced by a rename";

#ifdef _WIN32
    // Nothing rewrites the held file in place there.
    std::FILE *writer = std::fopen(path.c_str(), "r+b");
    EXPECT_EQ(writer, nullptr) << "a held file opened for writing";
    if (writer != nullptr)
        std::fclose(writer);
#else
    // Rewritten in place, one byte longer and then back: the size and times tell.
    FilterBytes longer = without;
    longer.bytes.push_back(0);
    longer.write(path);
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_failed) << "a length that does not match";
    without.write(path);
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_not_found) << "rewritten in place";
#endif

    std::filesystem::rename(path, path + ".gone");
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_failed) << "gone";
    held.release();
    std::remove((path + ".gone").c_str());
    with.write(path);
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_found) << "back again";

    const std::string other = path + ".other";
    without.write(other);
    EXPECT_EQ(held.check(other.c_str(), "rotated"), filter_not_found) << "another path";
    std::remove(other.c_str());
    EXPECT_EQ(held.check(nullptr, "rotated"), filter_failed);
    EXPECT_EQ(held.check(path.c_str(), nullptr), filter_failed);
}

// Between looks the held file answers, also once another was put in its place (the held one
// stays readable: shared for deletion on Windows, mapped on POSIX).
TEST_F(TwoFilters, HoldsTheFileBetweenLooks) {
    HeldFilter held(std::int64_t(3600) * list_file_ticks_per_second());
    without.write(path);
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_not_found);
    rename_in(with);
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_not_found) << "not looked at yet";
    held.release();
    EXPECT_EQ(held.check(path.c_str(), "rotated"), filter_found) << "opened anew";
}

TEST_F(TwoFilters, DigestsOnlyFromAFileOfTheirHashType) {
    with.write(path);
    unsigned char nt[16], md4[16];
    password_digest(2, "rotated", nt);
    password_digest(1, "rotated", md4);
    HeldFilter held(0);
    EXPECT_EQ(held.check_digest(path.c_str(), nt, 2), filter_found);
    EXPECT_EQ(held.check_digest(path.c_str(), md4, 1), filter_failed) << "an NT filter";
    FilterBytes type_one = with;
    type_one.bytes[6] = 1;
    rename_in(type_one);
    EXPECT_EQ(held.check_digest(path.c_str(), nt, 2), filter_failed)
        << "a filter of the other type put in its place";
}

TEST_F(TwoFilters, ReaderKeepsWhatItOpened) {
    with.write(path);
    FilterReader reader;
    FilterHeader header{};
    ASSERT_EQ(reader.open(path.c_str(), &header), FilterFault::none);
    EXPECT_EQ(header.capacity, 4 * n);
    EXPECT_TRUE(reader.still_current(path.c_str()));
    rename_in(without);
    EXPECT_FALSE(reader.still_current(path.c_str()));
    EXPECT_EQ(reader.lookup("rotated"), filter_found) << "the file as it was opened";
    reader.close();
    EXPECT_EQ(reader.lookup("rotated"), filter_failed) << "nothing held";
    EXPECT_EQ(reader.open(scratch_path("no such filter").c_str()), FilterFault::cannot_open);
    EXPECT_EQ(reader.open(scratch_path("").c_str()), FilterFault::cannot_open) << "a folder";
}

}  // namespace
