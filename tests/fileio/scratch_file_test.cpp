// The scratch file gives back exactly what was written where, whichever way each piece of a
// write went (past the system's cache for the aligned middle of a block, through it for the
// rest), from several threads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fileio/scratch.h"
#include "tests/common/scratch_folder.h"

namespace {

constexpr std::size_t page = fileio::ScratchFile::write_alignment;

struct Piece {
    const char *what;
    // Skew shifts only the source address in memory. The file offset comes from reserve and is
    // expected to be page-aligned for every piece.
    std::size_t skew;  // bytes past an aligned address
    std::size_t size;
};

const Piece pieces[] = {
    {"whole pages", 0, 3 * page},
    {"pages and a tail", 0, 2 * page + 100},
    {"less than a page", 0, 100},
    {"one byte", 0, 1},
    {"an unaligned address", 7, 2 * page},
    {"an unaligned address and a tail", 1, 5 * page + 4095},
};

}  // namespace

TEST(ScratchFile, ReadsBackEveryWriteOnManyThreads) {
    ScratchFolder folder("scratch-file");
    fileio::ScratchFile file;
    std::string error;
    ASSERT_TRUE(file.create(folder.folder().string() + "/", error)) << error;
    constexpr std::size_t rounds = 20;
    const std::size_t count = std::size(pieces);
    struct Written {
        std::uint64_t offset = 0;
        std::string bytes;
    };
    // Both vectors get their full size before any thread starts, so no element moves while threads
    // write.
    std::vector<Written> written(rounds * count);
    std::vector<std::string> errors(rounds * count);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < rounds; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t p = 0; p < count; ++p) {
                const Piece &piece = pieces[p];
                // Each thread owns the slots from t * count up to the next thread's, so no lock is
                // needed: with 6 pieces, t = 2 and p = 3 give slot 15.
                const std::size_t i = t * count + p;
                std::vector<char> block(8 * page);
                const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block.data());
                // Steps up to the next page boundary, then adds the skew. The outer remainder
                // turns a full page into 0 when the block is already aligned. Padding, skew and
                // the largest piece must fit in the 8 pages.
                char *data = block.data() + (page - start % page) % page + piece.skew;
                // The term b / page tells pages apart, since b * 7 alone repeats every 256 bytes.
                // The factor 131 is odd, so each of the 120 writes starts on a different byte.
                for (std::size_t b = 0; b < piece.size; ++b)
                    data[b] = char((i * 131 + b * 7 + b / page) & 0xFF);
                written[i].offset = file.reserve(piece.size);
                written[i].bytes.assign(data, piece.size);
                file.write_at(written[i].offset, data, piece.size, errors[i]);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    // Checked only after the joins, and i % count recovers the piece from the slot number.
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(pieces[i % count].what);
        ASSERT_EQ(errors[i], "");
        EXPECT_EQ(written[i].offset % page, 0u) << "a reservation starts on a page";
        std::string back(written[i].bytes.size(), '\0');
        ASSERT_TRUE(file.read_at(written[i].offset, back.data(), back.size(), error)) << error;
        EXPECT_TRUE(back == written[i].bytes) << "the bytes read back differ";
    }
}
