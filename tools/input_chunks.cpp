/*
 * Fills a chunk from the stream, cuts it after its last line feed and keeps the partial line in
 * carry_, which opens the next chunk. The state runs from call to call, so one thread at a time
 * may call next(). Bytes that leave a buffer this way are wiped behind the copy.
 */
#include "tools/input_chunks.h"

#include <cstring>

ChunkReader::ChunkReader(std::FILE *stream, std::size_t chunk_size, std::size_t max_line)
    : stream_(stream), chunk_size_(chunk_size), max_line_(max_line) {
    // A carried partial line longer than a line may be stops the reading, so it fits here.
    if (!carry_.allocate(max_line + 1))
        failed_ = true;
}

bool ChunkReader::next(InputChunk &chunk) {
    chunk.length = 0;
    if (failed_ || too_long_)
        return false;
    // The chunk before the long line was handed out by the last call; next_index_ has not moved
    // since, so chunks() names the place of that line.
    if (long_pending_) {
        too_long_ = true;
        return false;
    }
    char *const buffer = chunk.bytes.data();
    std::size_t length = carry_length_;
    std::memcpy(buffer, carry_.data(), carry_length_);
    secure_wipe(carry_.data(), carry_length_);
    carry_length_ = 0;
    // A pipe may give fewer bytes than asked for, so only a read of 0 ends the loop early.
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
        // With a chunk size of 10, "ab\ncd\nefgh" gives last = 6 and rest = 4: "efgh" is carried.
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
