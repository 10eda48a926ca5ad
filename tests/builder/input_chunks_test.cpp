/*
 * Checks that ChunkReader cuts a text into the same chunks whether it comes from a file or from a
 * pipe, and that several threads can share one reader. read_all drains a reader into a Reading;
 * read_through_pipe does the same while a second thread feeds the text in. The first test compares
 * the two Readings of each case, then holds the chunks against the text. The second lets four
 * threads call next on one reader and puts their chunks back in order by index.
 */
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tests/common/scratch_folder.h"
#include "builder/input_chunks.h"

namespace {

// What a reader made of an input: its chunks in order and how it ended.
struct Reading {
    std::vector<std::string> chunks;
    bool failed = false, too_long = false;
    unsigned long long next_index = 0;
    // Comparing the chunks one by one, not joined, makes a line that moved from one chunk to the
    // next count as a difference.
    bool operator==(const Reading &other) const {
        return chunks == other.chunks && failed == other.failed && too_long == other.too_long &&
               next_index == other.next_index;
    }
};

Reading read_all(std::FILE *stream, std::size_t chunk_size, std::size_t max_line) {
    ChunkReader reader(stream, chunk_size, max_line);
    InputChunk chunk;
    EXPECT_TRUE(chunk.allocate(chunk_size));
    Reading reading;
    while (reader.next(chunk)) {
        EXPECT_EQ(chunk.index, reading.chunks.size());
        // The bytes are copied out because the same chunk is wiped and filled again in the next
        // round.
        reading.chunks.emplace_back(chunk.bytes.data(), chunk.length);
        chunk.wipe();
    }
    reading.failed = reader.failed();
    reading.too_long = reader.too_long();
    reading.next_index = reader.chunks();
    return reading;
}

// The text through a pipe, a stream that cannot be read at positions.
Reading read_through_pipe(const std::string &text, std::size_t chunk_size, std::size_t max_line) {
    int ends[2];
#ifdef _WIN32
    EXPECT_EQ(_pipe(ends, 1 << 16, _O_BINARY), 0);
    std::FILE *stream = _fdopen(ends[0], "rb");
#else
    EXPECT_EQ(pipe(ends), 0);
    std::FILE *stream = fdopen(ends[0], "rb");
#endif
    // A pipe holds a limited number of bytes, so writing a long text before anyone reads could
    // block forever; hence the second thread.
    std::thread writer([&text, end = ends[1]] {
        for (std::size_t done = 0; done < text.size();) {
#ifdef _WIN32
            const int wrote = _write(end, text.data() + done, unsigned(text.size() - done));
#else
            const auto wrote = write(end, text.data() + done, text.size() - done);
#endif
            // A write may take only part of the text, so the loop goes on from what was taken and
            // gives up on an error.
            if (wrote <= 0)
                break;
            done += std::size_t(wrote);
        }
#ifdef _WIN32
        // The reader sees the end of its input only once the write end is closed.
        _close(end);
#else
        close(end);
#endif
    });
    Reading reading = read_all(stream, chunk_size, max_line);
    // The read end stays open until the writer is done, since a write to a pipe without a reader
    // fails.
    writer.join();
    std::fclose(stream);
    return reading;
}

// A file is read at positions, each chunk by the thread that takes it, a pipe in turn: both
// give the same chunks, end the same way and keep every line whole, in every case of where
// lines end against where chunks end.
TEST(InputChunks, FileAndPipeGiveTheSameChunks) {
    ScratchFolder scratch("chunks");
    struct Case {
        const char *what;
        std::string text;
        std::size_t chunk_size, max_line;
        bool too_long;
    };
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += std::string(std::size_t(i % 41), char('a' + i % 26)) + (i % 7 ? "\n" : "\r\n");
    // 255 letters and a line feed fill a chunk of 256 exactly. The 600-byte line is under its
    // maximum of 1000 but cannot fit a chunk, so it is too long; the final 150-byte line is over
    // its maximum of 100 but fits, and is passed on.
    const Case cases[] = {
        {"many lines, many chunks", lines, 256, 100, false},
        {"the last line without its line feed", lines + "tail", 256, 100, false},
        {"the file ends where a chunk does", std::string(255, 'x') + "\n" + std::string(255, 'y') + "\n", 256, 300, false},
        {"the file ends, without its line feed, where a chunk's room does", std::string(200, 'x') + "\n" + std::string(55, 'y'), 256, 300, false},
        {"empty", "", 256, 100, false},
        {"only line feeds", std::string(1000, '\n'), 64, 10, false},
        {"a line longer than a chunk", std::string(100, 'a') + "\n" + std::string(600, 'b') + "\nc\n", 256, 1000, true},
        {"the next line is too long", std::string(10, 'a') + "\n" + std::string(250, 'b'), 256, 200, true},
        {"a long line at the end is the parser's", std::string(10, 'a') + "\n" + std::string(150, 'b'), 256, 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch.write("input.txt", c.text);
        std::FILE *file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        const Reading from_file = read_all(file, c.chunk_size, c.max_line);
        std::fclose(file);
        const Reading from_pipe = read_through_pipe(c.text, c.chunk_size, c.max_line);
        EXPECT_TRUE(from_file == from_pipe) << from_file.chunks.size() << " chunks from the file, "
                                            << from_pipe.chunks.size() << " from the pipe";
        EXPECT_FALSE(from_file.failed);
        EXPECT_EQ(from_file.too_long, c.too_long);
        std::string joined;
        for (const std::string &chunk : from_file.chunks) {
            ASSERT_FALSE(chunk.empty());
            EXPECT_EQ(chunk.back(), '\n');
            // The one byte over the size leaves room for the line feed added to an unfinished last
            // line.
            EXPECT_LE(chunk.size(), c.chunk_size + 1);
            joined += chunk;
        }
        // An unfinished last line gains a line feed, while an empty text gives no chunk. After a
        // line that is too long, the chunks handed out must still be an unchanged beginning of the
        // text.
        if (!c.too_long)
            EXPECT_EQ(joined, c.text.empty() || c.text.back() == '\n' ? c.text : c.text + "\n");
        else
            EXPECT_EQ(c.text.compare(0, joined.size(), joined), 0);
    }
}

// Several threads take the chunks of one file at once: each chunk once, together the file.
TEST(InputChunks, ThreadsShareAFile) {
    ScratchFolder scratch("chunks");
    std::string text;
    // About 2 MB of distinct numbers, some 500 chunks, so a lost or misplaced chunk shows in the
    // joined text.
    for (int i = 0; i < 200000; ++i)
        text += std::to_string(i * 7919) + "\n";
    const std::string path = scratch.write("input.txt", text);
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ChunkReader reader(file, 4096, 1000);
    // Each thread appends to its own list, so no lock is needed; the outer vector keeps its size
    // while they run.
    std::vector<std::vector<std::pair<unsigned long long, std::string>>> taken(4);
    std::vector<std::thread> threads;
    for (auto &mine : taken)
        threads.emplace_back([&reader, &mine] {
            InputChunk chunk;
            if (!chunk.allocate(4096))
                return;
            while (reader.next(chunk))
                mine.emplace_back(chunk.index, std::string(chunk.bytes.data(), chunk.length));
        });
    for (auto &thread : threads)
        thread.join();
    std::fclose(file);
    std::vector<std::string> chunks(reader.chunks());
    for (const auto &mine : taken)
        for (const auto &[index, bytes] : mine) {
            ASSERT_LT(index, chunks.size());
            // An empty slot means not yet taken, as chunks are never empty.
            EXPECT_TRUE(chunks[index].empty()) << "chunk " << index << " twice";
            chunks[index] = bytes;
        }
    std::string joined;
    for (const std::string &chunk : chunks)
        joined += chunk;
    EXPECT_TRUE(joined == text);
    EXPECT_FALSE(reader.failed());
}

}  // namespace
