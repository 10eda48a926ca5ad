// A stream cut into large chunks of whole lines, so that several threads can parse the lines
// of one input at once. Lines may be passwords: chunks and the carried partial line are wiped
// buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "engine/wipe.h"

struct InputChunk {
    WipedBuffer<char> bytes;  // room for the chunk size and one more byte
    std::size_t length = 0;   // whole lines, the last one ended by '\n'
    std::uint64_t index = 0;  // its place in the input, counted from 0

    bool allocate(std::size_t chunk_size) { return bytes.allocate(chunk_size + 1); }
    // Wipes the lines it held, once they are parsed.
    void wipe() {
        secure_wipe(bytes.data(), length);
        length = 0;
    }
};

class ChunkReader {
public:
    // Chunks of `chunk_size` bytes at most; a line longer than `max_line` stops the reading.
    ChunkReader(std::FILE *stream, std::size_t chunk_size, std::size_t max_line);

    // Fills `chunk` (allocated with the same chunk size) with the next whole lines; a last
    // line without its line feed gets one. False at the end of the input, or when it cannot
    // go on: failed() (a read error), or too_long() (the line that would begin the next chunk
    // is longer than max_line). Safe from several threads at once. A chunk ends at the last
    // line end within chunk_size bytes of its start, and these ends are found in turn; the
    // chunks of a regular file are then read on the threads that take them (the file is the
    // length it had at the start), those of other streams in turn.
    bool next(InputChunk &chunk);
    bool failed() const { return failed_; }
    bool too_long() const { return too_long_; }
    // The index the next chunk would have had: the long line is the first line of it.
    std::uint64_t chunks() const { return next_index_; }

private:
    bool next_from_stream(InputChunk &chunk);
    bool next_from_file(InputChunk &chunk);

    std::FILE *stream_;
    std::size_t chunk_size_, max_line_;
    std::mutex mutex_;  // all that follows
    WipedBuffer<char> carry_;
    std::size_t carry_length_ = 0;
    std::uint64_t next_index_ = 0;
    bool eof_ = false, failed_ = false, too_long_ = false, long_pending_ = false;
    // A regular file: where the next chunk starts and where the file ends.
    bool positional_ = false;
    std::uint64_t position_ = 0, size_ = 0;
};
