#include "builder/line_reader.h"

#include <algorithm>
#include <cstring>

LineReader::LineReader(std::FILE *stream, std::size_t max_line, bool skip_long)
    : stream_(stream), size_(std::max<std::size_t>(max_line, 4096) * 2), skip_long_(skip_long) {
    if (!buffer_.allocate(size_ + 1))
        failed_ = true;
}

bool LineReader::next(char *&line, std::size_t &length) {
    long_line_ = false;
    if (!buffer_ || too_long_)
        return false;
    char *const buffer = buffer_.data();
    for (;;) {
        char *start = buffer + begin_;
        char *newline = static_cast<char *>(std::memchr(start, '\n', end_ - begin_));
        if (skipping_) {
            // The rest of a long line: dropped up to its end.
            if (newline != nullptr || eof_) {
                begin_ = newline != nullptr ? std::size_t(newline - buffer) + 1 : end_;
                skipping_ = false;
                buffer[size_] = '\0';
                line = buffer + size_;
                length = 0;
                long_line_ = true;
                return true;
            }
            begin_ = end_;
        } else if (newline != nullptr || (eof_ && begin_ < end_)) {
            std::size_t found = newline != nullptr ? std::size_t(newline - start) : end_ - begin_;
            if (found > size_ / 2) {
                ++line_number_;
                if (!skip_long_) {
                    too_long_ = true;
                    return false;
                }
                begin_ += newline != nullptr ? found + 1 : found;
                buffer[size_] = '\0';
                line = buffer + size_;
                length = 0;
                long_line_ = true;
                return true;
            }
            start[found] = '\0';
            line = start;
            length = found;
            begin_ += newline != nullptr ? found + 1 : found;
            ++line_number_;
            return true;
        } else if (eof_) {
            return false;
        } else if (end_ - begin_ > size_ / 2) {
            ++line_number_;
            if (!skip_long_) {
                too_long_ = true;
                return false;
            }
            skipping_ = true;
            begin_ = end_;
        }
        // Move the partial line to the front, wipe what was consumed, and read more.
        std::size_t rest = end_ - begin_;
        std::memmove(buffer, buffer + begin_, rest);
        secure_wipe(buffer + rest, end_ - rest);
        begin_ = 0;
        end_ = rest;
        std::size_t got = std::fread(buffer + end_, 1, size_ - end_, stream_);
        end_ += got;
        if (got == 0) {
            eof_ = true;
            if (std::ferror(stream_)) {
                failed_ = true;
                return false;
            }
        }
    }
}
