#include "builder/input_chunks.h"

#include <algorithm>
#include <cstring>

#include "builder/input_file.h"

namespace {

// Where a chunk of a file ends is looked for from its end, this much at a time.
constexpr std::size_t end_piece = std::size_t(16) << 10;

}  // namespace

ChunkReader::ChunkReader(std::FILE *stream, std::size_t chunk_size, std::size_t max_line)
    : stream_(stream), chunk_size_(chunk_size), max_line_(max_line) {
    positional_ = input_file_extent(stream, position_, size_);
    // A carried partial line longer than a line may be stops the reading, so it fits here;
    // a file's chunk ends are looked for through it.
    if (!carry_.allocate(positional_ ? end_piece : max_line + 1))
        failed_ = true;
}

bool ChunkReader::next(InputChunk &chunk) {
    if (positional_)
        return next_from_file(chunk);
    std::lock_guard<std::mutex> lock(mutex_);
    return next_from_stream(chunk);
}

bool ChunkReader::next_from_stream(InputChunk &chunk) {
    chunk.length = 0;
    if (failed_ || too_long_)
        return false;
    if (long_pending_) {
        too_long_ = true;
        return false;
    }
    char *const buffer = chunk.bytes.data();
    std::size_t length = carry_length_;
    std::memcpy(buffer, carry_.data(), carry_length_);
    secure_wipe(carry_.data(), carry_length_);
    carry_length_ = 0;
    while (length < chunk_size_ && !eof_) {
        const std::size_t got = std::fread(buffer + length, 1, chunk_size_ - length, stream_);
        length += got;
        if (got == 0) {
            eof_ = true;
            if (std::ferror(stream_)) {
                secure_wipe(buffer, length);
                failed_ = true;
                return false;
            }
        }
    }
    if (length == 0)
        return false;
    if (eof_) {
        if (buffer[length - 1] != '\n')
            buffer[length++] = '\n';
    } else {
        std::size_t last = length;
        while (last > 0 && buffer[last - 1] != '\n')
            --last;
        if (last == 0) {
            secure_wipe(buffer, length);
            too_long_ = true;  // a whole chunk without a line end
            return false;
        }
        const std::size_t rest = length - last;
        if (rest > max_line_) {
            long_pending_ = true;  // this chunk is good; the next line is not
        } else {
            std::memcpy(carry_.data(), buffer + last, rest);
            carry_length_ = rest;
        }
        secure_wipe(buffer + last, rest);
        length = last;
    }
    chunk.length = length;
    chunk.index = next_index_++;
    return true;
}

bool ChunkReader::next_from_file(InputChunk &chunk) {
    chunk.length = 0;
    std::uint64_t start = 0;
    std::size_t length = 0;
    bool last = false;
    {
        // The same chunks as the stream's: up to the last line end in chunk_size bytes.
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_ || too_long_)
            return false;
        if (long_pending_) {
            too_long_ = true;
            return false;
        }
        if (position_ >= size_)
            return false;
        start = position_;
        // The last chunk is the one that the rest of the file does not fill.
        const std::uint64_t end = std::min<std::uint64_t>(start + chunk_size_, size_);
        last = end - start < chunk_size_;
        std::uint64_t cut = end;
        if (!last) {
            cut = start;
            for (std::uint64_t at = end; at > start && cut == start;) {
                const std::size_t piece = std::size_t(std::min<std::uint64_t>(end_piece, at - start));
                at -= piece;
                if (!read_input_at(stream_, at, carry_.data(), piece)) {
                    failed_ = true;
                    return false;
                }
                for (std::size_t i = piece; i > 0; --i)
                    if (carry_[i - 1] == '\n') {
                        cut = at + i;
                        break;
                    }
                secure_wipe(carry_.data(), piece);
            }
            if (cut == start) {
                too_long_ = true;  // a whole chunk without a line end
                return false;
            }
            if (end - cut > max_line_)
                long_pending_ = true;  // this chunk is good; the next line is not
        }
        length = std::size_t(cut - start);
        position_ = cut;
        chunk.index = next_index_++;
    }
    char *const buffer = chunk.bytes.data();
    if (!read_input_at(stream_, start, buffer, length)) {
        secure_wipe(buffer, length);
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        return false;
    }
    if (last && buffer[length - 1] != '\n')
        buffer[length++] = '\n';
    chunk.length = length;
    return true;
}
