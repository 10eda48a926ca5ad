#include "engine/load.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/alloc.h"
#include "engine/file_identity.h"
#include "engine/regular_file.h"

namespace {

// The loading chain: one entry for each policy file being read at the moment, the outermost
// one and those nested in it along the current chain of "config=" words. Each entry lives in
// the frame of its file's load. Process-wide, so loads run on one thread at a time; whatever
// later guards it belongs here.
class ChainEntry {
  public:
    explicit ChainEntry(const FileIdentity &identity) : identity_(identity), outer_(innermost) {
        innermost = this;
    }
    ~ChainEntry() { innermost = outer_; }
    ChainEntry(const ChainEntry &) = delete;
    ChainEntry &operator=(const ChainEntry &) = delete;

    static bool holds(const FileIdentity &identity) {
        for (const ChainEntry *entry = innermost; entry != nullptr; entry = entry->outer_)
            if (entry->identity_ == identity)
                return true;
        return false;
    }

  private:
    static inline ChainEntry *innermost = nullptr;
    FileIdentity identity_;
    ChainEntry *outer_;
};

constexpr std::size_t line_buffer_size = policy_line_buffer_size;
constexpr std::size_t line_limit = policy_line_limit;

struct FreeText {
    void operator()(char *text) const { std::free(text); }
};

// Reads up to and including the next line end, at most line_limit bytes. Every byte read
// counts, NUL bytes too, so a long line is never cut short and its rest never read as a line
// of its own. Returns false on a read error.
bool read_line(std::FILE *file, char *buffer, std::size_t *length) {
    std::size_t count = 0;
    while (count < line_limit) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        buffer[count++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[count] = '\0';
    *length = count;
    return std::ferror(file) == 0;
}

int read_lines(PolicyParams *params, char **reason, const char *path, std::FILE *file) {
    // Off the stack: a chain of nested files keeps one buffer per level.
    std::unique_ptr<char, FreeText> buffer(static_cast<char *>(engine_alloc(line_buffer_size)));
    if (!buffer) {
        *reason = file_error_text("Error reading", path, 0, "Out of memory");
        return -1;
    }
    for (unsigned int line = 1;; ++line) {
        std::size_t length;
        if (!read_line(file, buffer.get(), &length)) {
            *reason = file_error_text("Error reading", path, 0, nullptr);
            return -1;
        }
        if (length == 0)
            return 0;
        char *word = nullptr;
        switch (policy_line_word(buffer.get(), length, &word)) {
        case PolicyLine::too_long:
            *reason = file_error_text("Error reading", path, line, "Line too long");
            return -1;
        case PolicyLine::skipped:
            continue;
        case PolicyLine::word:
            break;
        }

        char *parser_reason = nullptr;
        int result = parse_params(params, &parser_reason, word);
        if (result != 0) {
            *reason = file_error_text("Error loading", path, line,
                                      parser_reason != nullptr ? parser_reason : "Out of memory");
            std::free(parser_reason);
            return result;
        }
    }
}

}  // namespace

PolicyLine policy_line_word(char *line, std::size_t length, char **word) {
    if (length >= line_limit)
        return PolicyLine::too_long;
    // The word ends at the first NUL byte, CR or LF; blanks around it are not part of it.
    char *start = line + std::strspn(line, " \t\r\n");
    if (*start == '\0' || *start == '#')
        return PolicyLine::skipped;
    std::size_t end = std::strcspn(start, "\r\n");
    while (end > 0 && (start[end - 1] == ' ' || start[end - 1] == '\t'))
        --end;
    start[end] = '\0';
    *word = start;
    return PolicyLine::word;
}

char *file_error_text(const char *action, const char *path, unsigned int line, const char *detail) {
    // The system's message is taken first, before anything else can change errno.
    if (detail == nullptr)
        detail = std::strerror(errno);
    if (line == 0)
        return concat_strings(action, " \"", path, "\"", ": ", detail, nullptr);
    char number[16];
    std::snprintf(number, sizeof number, "%u", line);
    return concat_strings(action, " \"", path, "\"", " at line ", number, ": ", detail, nullptr);
}

int load_params(PolicyParams *params, char **reason, const char *path) {
    // A stale error number must not explain this failure. A C runtime that sets none has run
    // out of streams: Wine's leaves errno alone there.
    errno = 0;
    std::FILE *file = nullptr;
    switch (open_regular_file(path, FileUse::text, &file)) {
    case FileOpening::opened:
        break;
    case FileOpening::not_regular:
        *reason = file_error_text("Error opening", path, 0, not_regular_detail);
        return -1;
    case FileOpening::failed:
        if (errno == 0)
            errno = EMFILE;
        *reason = file_error_text("Error opening", path, 0, nullptr);
        return -1;
    }
    FileIdentity identity;
    if (!read_file_identity(file, &identity)) {
        *reason = file_error_text("Error stat", path, 0, nullptr);
        std::fclose(file);
        return -1;
    }
    if (ChainEntry::holds(identity)) {
        *reason = file_error_text("Error opening", path, 0, "Loop detected");
        std::fclose(file);
        return -1;
    }
    // The entry is removed when it goes out of scope, after the file is closed.
    ChainEntry entry(identity);
    int result = read_lines(params, reason, path, file);
    std::fclose(file);
    return result;
}
