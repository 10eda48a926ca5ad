// The lines of a word-list or deny-list file as the dictionary check reads them, and the
// literal search of an open list file line by line. Shared by check_dictionary, which opens
// the files itself, and by the list index, which reads them once to build and falls back to
// this search for a list too big to index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "engine/line_rule.h"
#include "engine/params.h"
#include "engine/sha256.h"

// Bytes of a list-file line that count; the rest of a longer line is skipped.
constexpr std::size_t list_line_limit = 8193;
// A buffer for read_list_line: the counted bytes and a NUL.
constexpr std::size_t list_line_size = list_line_limit + 1;

struct ListFileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using ListFile = std::unique_ptr<std::FILE, ListFileCloser>;

// Opens a list file to be read byte for byte; empty when it cannot be opened or is not a
// regular file (a FIFO, a directory or a device is refused without waiting on it).
ListFile open_list_file(const char *path);

enum class ListLine {
    read,
    end,
    error,
    refused,  // the line breaks the line rule (engine/line_rule.h): the list cannot be used
};

// The line rule: up to and including the line feed, at most list_line_limit bytes count; the
// rest of a longer line is read and dropped. A line that holds a NUL byte or text after a
// carriage return is refused (the fault in *fault when `fault` is not nullptr): reading on
// would search less, or other entries, than the file holds. A line's CRs before its line feed
// are not part of it. The first line (`first`) does not count a UTF-8 byte-order mark, and a
// UTF-16 one refuses the file. A read error ends the file, even in the middle of a line.
// `buffer` holds list_line_size bytes; after ListLine::read it holds the counted part,
// NUL-terminated.
ListLine read_list_line(std::FILE *file, char *buffer, bool first, LineFault *fault = nullptr);

// Reads an open list file once from its start: its lines by the line rule, as
// read_list_line does, and the SHA-256 and count of every byte read, so that the lines and the
// digest that names them come from one reading (a file changed between two readings would
// give lines of one version under the digest of another).
class DigestingListReader {
  public:
    explicit DigestingListReader(std::FILE *file) : file_(file) {}
    DigestingListReader(const DigestingListReader &) = delete;
    DigestingListReader &operator=(const DigestingListReader &) = delete;

    // As read_list_line.
    ListLine read_line(char *buffer, bool first, LineFault *fault = nullptr);
    // Reads what is left of the file into the digest, then gives it (64 hexadecimal digits)
    // and the count of the file's bytes; false on a read error, then or before.
    bool finish(std::uint64_t *size, char hex[Sha256::hex_size]);

    // The next byte; EOF at the end or on a read error. Each chunk read goes into the digest.
    int next() {
        if (next_ == end_ && !refill())
            return EOF;
        return buffer_[next_++];
    }
    bool failed() const { return std::ferror(file_) != 0; }

  private:
    bool refill();

    std::FILE *file_;
    Sha256 sha_;
    unsigned char buffer_[8192];
    std::size_t next_ = 0, end_ = 0;
    std::uint64_t size_ = 0;
};

// Reads the whole of an open list file by the line rule, into `buffer` (list_line_size bytes):
// ListLine::end when every line may be used, or the first line that is refused (*fault and
// *line set) or the read error (*line the line it cut).
ListLine check_list_lines(std::FILE *file, char *buffer, LineFault *fault, std::size_t *line);

// Whether one word-list line, normalised in place, refuses the password: it equals the
// normalised password or its reversal, or (match_length not 0, the line at least that long)
// the password is based on it in word mode.
bool word_list_line_refuses(const QualityParams *params, const char *line,
                            const char *normalized, const char *reversed, const char *password);

// The literal searches of an open file from its start, one line at a time in `line`
// (list_line_size bytes): nullptr, or the reason text of a line that refuses, or "check
// failed" when a read error comes first or when any line of the file is refused by the line
// rule (the whole file is read then, so that the answer is the index's).
const char *search_word_list_file(const QualityParams *params, std::FILE *file,
                                  const char *normalized, const char *reversed,
                                  const char *password, char *line);
const char *search_deny_list_file(std::FILE *file, const char *password, char *line);

// The SHA-256 of an open file's bytes from its start to its end, and their count; the file is
// put back at its start. False on a read error.
bool list_file_digest(std::FILE *file, std::uint64_t *size, char hex[Sha256::hex_size]);

// The reason texts of the list files.
inline constexpr const char word_list_reason[] = "based on a word list entry";
inline constexpr const char deny_list_reason[] = "is in deny list";
