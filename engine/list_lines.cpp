/*
 * Searches an open list file for a line that refuses one password. Both searches run search_lines,
 * which pulls lines through read_list_line into the caller's buffer and stops at the first
 * refusing line, a read error or the end. A word-list line is normalised in that buffer before it
 * is compared; a deny-list line is compared as read. A search starts at the stream's current
 * position, so a second one on the same stream needs a rewind first.
 */
#include "engine/list_lines.h"

#include <cstring>

#include "engine/normalize.h"
#include "engine/regular_file.h"
#include "engine/substring_search.h"

namespace {

const char failed_reason[] = "check failed";

// The unlocked reads save taking the stream's lock for each byte, so no other thread may use the
// stream during a search.
inline int next_byte(std::FILE *f) {
#ifdef _WIN32
    return _getc_nolock(f);
#else
    return getc_unlocked(f);
#endif
}

// The lines of `file` in turn, until `refuses` says one refuses the password.
template <typename Refuses>
const char *search_lines(std::FILE *file, char *line, const char *reason, Refuses refuses) {
    for (;;) {
        const ListLine got = read_list_line(file, line);
        if (got == ListLine::error)
            return failed_reason;
        if (got == ListLine::end)
            return nullptr;
        if (refuses(line))
            return reason;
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

ListLine read_list_line(std::FILE *f, char *buffer) {
    std::size_t n = 0;
    bool line_feed = false;
    while (n < list_line_limit) {
        const int c = next_byte(f);
        if (c == EOF) {
            if (std::ferror(f))
                return ListLine::error;
            break;
        }
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') {
            line_feed = true;
            break;
        }
    }
    // Nothing was read before the end of the file. A blank line still stores its line feed, so it
    // comes back as an empty line.
    if (n == 0)
        return ListLine::end;
    buffer[n] = 0;
    // The buffer filled up before a line feed came. The rest must be consumed here, or the next
    // call would take it for a line of its own: of 9000 bytes, 8193 are kept and 807 dropped.
    if (!line_feed && n == list_line_limit) {
        int c;
        do
            c = next_byte(f);
        while (c != EOF && c != '\n');
        if (c == EOF && std::ferror(f))
            return ListLine::error;
    }
    buffer[std::strcspn(buffer, "\r\n")] = 0;
    return ListLine::read;
}

bool word_list_line_refuses(const QualityParams *params, const char *line,
                            const char *normalized, const char *reversed, const char *password) {
    if (std::strcmp(line, normalized) == 0 || std::strcmp(line, reversed) == 0)
        return true;
    // The length test keeps lines shorter than match_length, empty ones included, out of the
    // costlier search.
    const int m = params->match_length;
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
    return search_lines(file, line, deny_list_reason,
                        [&](const char *text) { return std::strcmp(text, password) == 0; });
}
