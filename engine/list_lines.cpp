/*
 * Reads list files line by line, and searches, checks or digests them. The line rule stands once,
 * in read_line_from, a template over a byte source, so a plain stream and a DigestingListReader
 * split a file into the same lines. Both searches run through search_lines and differ only in the
 * test they hand it. They read on from the stream's current position, so the caller passes a file
 * still at its start; list_file_digest alone rewinds.
 */
#include "engine/list_lines.h"

#include <cstring>

#include "engine/check.h"
#include "engine/normalize.h"
#include "engine/regular_file.h"
#include "engine/substring_search.h"

namespace {

// The unlocked read skips the stream's lock for every byte, so no other thread may use the stream
// meanwhile.
inline int next_byte(std::FILE *f) {
#ifdef _WIN32
    return _getc_nolock(f);
#else
    return getc_unlocked(f);
#endif
}

// The lines of `file` in turn; the first that `refuses` is the answer, unless a later line
// breaks the line rule.
template <typename Refuses>
const char *search_lines(std::FILE *file, char *line, const char *reason, Refuses refuses) {
    const char *found = nullptr;
    for (bool first = true;; first = false) {
        const ListLine got = read_list_line(file, line, first);
        if (got == ListLine::error)
            return found != nullptr ? found : check_failed_reason;
        if (got == ListLine::refused)
            return check_failed_reason;
        if (got == ListLine::end)
            return found;
        if (found == nullptr && refuses(line))
            found = reason;
    }
}

}  // namespace

// Binary mode: a carriage return ends a line's counted part anyway, and a text-mode reader
// would stop at a control-Z byte and skip the rest of the list.
ListFile open_list_file(const char *path) {
    std::FILE *file = nullptr;
    open_regular_file(path, FileUse::bytes, &file);
    return ListFile(file);
}

namespace {

// The line rule over a source of bytes: next() gives the next one or EOF, failed() whether EOF
// came from a read error.
template <typename Source>
ListLine read_line_from(Source &source, char *buffer, bool first, LineFault *fault) {
    std::size_t n = 0;
    LineFaultScan scan;
    int c = EOF;
    while ((c = source.next()) != EOF) {
        // Only storing stops at the limit. Counting and the fault scan go on, so a NUL at byte
        // 9000 still refuses the line although it would never reach the buffer.
        if (n < list_line_limit)
            buffer[n] = static_cast<char>(c);
        ++n;
        scan.add(static_cast<unsigned char>(c));
        if (c == '\n')
            break;
    }
    // Tested before the count, so that a line cut short by a read error is not taken for a last
    // line without a line feed, which is valid.
    if (c == EOF && source.failed())
        return ListLine::error;
    if (n == 0)
        return ListLine::end;
    std::size_t kept = n < list_line_limit ? n : list_line_limit;
    LineFault found = scan.fault();
    if (first) {
        const char *text = buffer;
        // A UTF-16 mark replaces whatever the scan found, as such text usually holds NUL bytes and
        // would be reported as that fault. After a UTF-8 mark the text moves to the buffer's
        // start, where callers expect it.
        if (skip_byte_order_mark(text, kept) == TextStart::utf16_bom)
            found = LineFault::utf16;
        else if (text != buffer)
            std::memmove(buffer, text, kept);
    }
    if (found != LineFault::none) {
        if (fault != nullptr)
            *fault = found;
        return ListLine::refused;
    }
    // What is left of the line end: its LF and the CRs before it.
    while (kept > 0 && (buffer[kept - 1] == '\n' || buffer[kept - 1] == '\r'))
        --kept;
    // "abc" CR CR LF ends with kept at 3. A full 8193 bytes still leave room for the NUL, and a
    // blank line is returned as an empty string, not as the end.
    buffer[kept] = 0;
    return ListLine::read;
}

struct PlainSource {
    std::FILE *file;
    int next() { return next_byte(file); }
    bool failed() const { return std::ferror(file) != 0; }
};

}  // namespace

ListLine read_list_line(std::FILE *f, char *buffer, bool first, LineFault *fault) {
    PlainSource source{f};
    return read_line_from(source, buffer, first, fault);
}

bool DigestingListReader::refill() {
    // Drops whatever is still buffered, so next() calls this only once the buffer is used up.
    next_ = end_ = 0;
    const std::size_t got = std::fread(buffer_, 1, sizeof buffer_, file_);
    if (got == 0)
        return false;
    sha_.update(buffer_, got);
    size_ += got;
    end_ = got;
    return true;
}

ListLine DigestingListReader::read_line(char *buffer, bool first, LineFault *fault) {
    return read_line_from(*this, buffer, first, fault);
}

bool DigestingListReader::finish(std::uint64_t *size, char hex[Sha256::hex_size]) {
    // Bytes buffered but not yet handed out were digested when their chunk was read, so
    // overwriting them here loses nothing from the digest. The digest is closed below, so this is
    // called once, after the last line.
    while (!failed() && refill()) {
    }
    unsigned char digest[Sha256::digest_size];
    sha_.finish(digest);
    digest_hex(digest, hex);
    *size = size_;
    return !failed();
}

ListLine check_list_lines(std::FILE *file, char *buffer, LineFault *fault, std::size_t *line) {
    // After ListLine::end the number is one past the last line: 4 for a file of three lines.
    for (*line = 1;; ++*line) {
        const ListLine got = read_list_line(file, buffer, *line == 1, fault);
        if (got != ListLine::read)
            return got;
    }
}

bool word_list_line_refuses(const QualityParams *params, const char *line,
                            const char *normalized, const char *reversed, const char *password) {
    if (std::strcmp(line, normalized) == 0 || std::strcmp(line, reversed) == 0)
        return true;
    const int m = params->match_length;
    // With match_length 4, the line "cat" can refuse only through the exact comparisons above.
    return m != 0 && static_cast<long>(std::strlen(line)) >= m &&
           (is_based_on(params, line, normalized, password, SearchMode::word, false) != 0 ||
            is_based_on(params, line, reversed, password, SearchMode::word, true) != 0);
}

const char *search_word_list_file(const QualityParams *params, std::FILE *file,
                                  const char *normalized, const char *reversed,
                                  const char *password, char *line) {
    return search_lines(file, line, word_list_reason, [&](char *text) {
        normalize_text(text, text);
        return word_list_line_refuses(params, text, normalized, reversed, password);
    });
}

const char *search_deny_list_file(std::FILE *file, const char *password, char *line) {
    // Compared as written, without normalising, so case counts; a blank line matches an empty
    // password.
    return search_lines(file, line, deny_list_reason,
                        [&](const char *text) { return std::strcmp(text, password) == 0; });
}

bool list_file_digest(std::FILE *file, std::uint64_t *size, char hex[Sha256::hex_size]) {
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    Sha256 sha;
    unsigned char chunk[4096];
    *size = 0;
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        sha.update(chunk, got);
        *size += got;
    }
    // Saved before clearerr wipes the error mark, or a failed read would pass for a whole file.
    const bool read = std::ferror(file) == 0;
    unsigned char digest[Sha256::digest_size];
    sha.finish(digest);
    digest_hex(digest, hex);
    std::clearerr(file);
    return read && std::fseek(file, 0, SEEK_SET) == 0;
}
