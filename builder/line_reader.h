// Reading lines from a stream in large blocks, for the commands that read one line at a time
// (filter lookup, audit). Lines may be passwords or hashes: the block is a wiped buffer, and
// the text a line occupied is wiped before the block is refilled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/wipe.h"

class LineReader {
public:
    // With `skip_long`, a line longer than max_line is passed over (see next()) instead of
    // ending the reading.
    explicit LineReader(std::FILE *stream, std::size_t max_line = std::size_t(1) << 20,
                        bool skip_long = false);

    // The next line without its LF (a CR before it is kept) and NUL-terminated in place.
    // Returns false at the end of input. A line longer than max_line sets too_long() and ends
    // the reading, or, when skipping long lines, is read to its end and given as an empty line
    // with long_line() set.
    bool next(char *&line, std::size_t &length);
    bool too_long() const { return too_long_; }
    bool long_line() const { return long_line_; }
    bool failed() const { return failed_; }
    std::uint64_t line_number() const { return line_number_; }

private:
    std::FILE *stream_;
    WipedBuffer<char> buffer_;
    std::size_t size_;  // usable bytes; the buffer has one more for the closing NUL
    std::size_t begin_ = 0, end_ = 0;
    bool skip_long_;
    bool eof_ = false, too_long_ = false, failed_ = false, long_line_ = false, skipping_ = false;
    std::uint64_t line_number_ = 0;
};
