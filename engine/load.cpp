#include "engine/load.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/alloc.h"
#include "engine/file_identity.h"
#include "engine/line_rule.h"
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

    // After a fault that left the frames of the chain's entries without running their ends.
    static void forget_all() { innermost = nullptr; }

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

// The policy files the load under way holds open, the outermost first. Off the stack, so that
// a fault that leaves the load's frames without running their ends (caught by the filter
// package's guard) leaves them for abandon_active_load to close: a policy file held open
// would keep every later save from replacing it. A chain deeper than this (a caller's higher
// file limit) is not kept here beyond it.
class OpenFiles {
  public:
    static void opened(std::FILE *file) {
        if (count_ < capacity)
            files_[count_] = file;
        ++count_;
    }
    // Closes the innermost file, which `file` is.
    static void close(std::FILE *file) {
        if (count_ > 0)
            --count_;
        std::fclose(file);
    }
    static void close_all() {
        for (unsigned int i = 0; i < count_ && i < capacity; ++i)
            std::fclose(files_[i]);
        count_ = 0;
    }

  private:
    static constexpr unsigned int capacity = load_file_limit;
    static inline std::FILE *files_[capacity] = {};
    static inline unsigned int count_ = 0;
};

constexpr std::size_t line_buffer_size = policy_line_buffer_size;
constexpr std::size_t line_limit = policy_line_limit;

struct FreeText {
    void operator()(char *text) const { std::free(text); }
};

// The load under way: its options and what it has counted and found so far. Process-wide like
// the chain, and for the same reason: a nested file is read through the parser, which knows
// nothing of the load that reached it.
struct ActiveLoad {
    LoadPathCheck check_path = nullptr;
    void *check_context = nullptr;
    unsigned int file_limit = load_file_limit;
    LoadSources *sources = nullptr;
    unsigned int opened = 0;  // policy files opened so far, nested ones included
    unsigned int level = 0;   // of the file being opened or read: 0 the outermost
    LoadResult result;
};
ActiveLoad *active_load = nullptr;

// Keeps the first cause only: the levels further out fail because of it. `flags`: the record's
// conversation flags as the words before the cause left them.
void note_failure(ActiveLoad &load, LoadFailure failure, unsigned int flags) {
    if (load.result.failure == LoadFailure::none) {
        load.result.failure = failure;
        load.result.level = load.level;
        load.result.flags_read = flags;
    }
}

bool record_source(LoadSources *sources, const char *path, const FileIdentity &identity) {
    if (sources->count == sources->room) {
        const std::size_t room = sources->room == 0 ? 4 : 2 * sources->room;
        auto *files = static_cast<LoadSource *>(engine_alloc(room * sizeof(LoadSource)));
        if (files == nullptr)
            return false;
        if (sources->count > 0)
            std::memcpy(files, sources->files, sources->count * sizeof(LoadSource));
        std::free(sources->files);
        sources->files = files;
        sources->room = room;
    }
    const std::size_t length = std::strlen(path);
    auto *copy = static_cast<char *>(engine_alloc(length + 1));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, path, length + 1);
    sources->files[sources->count++] = LoadSource{copy, identity};
    return true;
}

int read_lines(ActiveLoad &load, PolicyParams *params, char **reason, const char *path,
               std::FILE *file) {
    // Off the stack: a chain of nested files keeps one buffer per level.
    std::unique_ptr<char, FreeText> buffer(static_cast<char *>(engine_alloc(line_buffer_size)));
    if (!buffer) {
        note_failure(load, LoadFailure::out_of_memory, params->conversation.flags);
        *reason = file_error_text("Error reading", path, 0, "Out of memory");
        return -1;
    }
    for (unsigned int line = 1;; ++line) {
        std::size_t length;
        if (!read_policy_line(file, buffer.get(), &length)) {
            note_failure(load, LoadFailure::read_error, params->conversation.flags);
            *reason = file_error_text("Error reading", path, 0, nullptr);
            return -1;
        }
        if (length == 0)
            return 0;
        char *word = nullptr;
        const PolicyLine kind = policy_line_word(buffer.get(), length, &word, line == 1);
        if (kind == PolicyLine::skipped)
            continue;
        if (kind != PolicyLine::word) {
            note_failure(load, LoadFailure::bad_line, params->conversation.flags);
            *reason = file_error_text("Error reading", path, line, policy_line_fault_text(kind));
            return -1;
        }

        char *parser_reason = nullptr;
        bool out_of_memory = false;
        // A "config=" word reads its file one level further in.
        // A failing word takes the record back to the defaults: the flags before it are kept.
        const unsigned int flags_before = params->conversation.flags;
        ++load.level;
        int result = parse_params_with(params, &parser_reason, word, &out_of_memory);
        --load.level;
        if (result != 0) {
            // A failing "config=" word has noted its nested file's cause already.
            note_failure(load, out_of_memory ? LoadFailure::out_of_memory : LoadFailure::bad_line,
                         flags_before);
            *reason = file_error_text("Error loading", path, line,
                                      parser_reason != nullptr ? parser_reason : "Out of memory");
            std::free(parser_reason);
            return result;
        }
    }
}

int fail_opening(ActiveLoad &load, const PolicyParams *params, LoadFailure failure, char **reason,
                 const char *path, const char *detail) {
    note_failure(load, failure, params->conversation.flags);
    *reason = file_error_text("Error opening", path, 0, detail);
    return -1;
}

// One policy file of the load, the outermost or a nested one.
int load_file(ActiveLoad &load, PolicyParams *params, char **reason, const char *path) {
    if (load.opened >= load.file_limit) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "Too many policy files in one load (at most %u)",
                      load.file_limit);
        return fail_opening(load, params, LoadFailure::too_many_files, reason, path, detail);
    }
    if (load.check_path != nullptr) {
        const char *refusal = load.check_path(load.check_context, path);
        if (refusal != nullptr)
            return fail_opening(load, params, LoadFailure::path_refused, reason, path, refusal);
    }
    ++load.opened;
    // A stale error number must not explain this failure. A C runtime that sets none has run
    // out of streams: Wine's leaves errno alone there.
    errno = 0;
    std::FILE *file = nullptr;
    switch (open_regular_file(path, FileUse::text, &file)) {
    case FileOpening::opened:
        break;
    case FileOpening::not_regular:
        return fail_opening(load, params, LoadFailure::not_regular, reason, path, not_regular_detail);
    case FileOpening::failed:
        if (errno == 0)
            errno = EMFILE;
        return fail_opening(load, params, LoadFailure::cannot_open, reason, path, nullptr);
    }
    OpenFiles::opened(file);
    FileIdentity identity;
    if (!read_file_identity(file, &identity)) {
        note_failure(load, LoadFailure::cannot_stat, params->conversation.flags);
        *reason = file_error_text("Error stat", path, 0, nullptr);
        OpenFiles::close(file);
        return -1;
    }
    if (ChainEntry::holds(identity)) {
        OpenFiles::close(file);
        return fail_opening(load, params, LoadFailure::loop, reason, path, "Loop detected");
    }
    if (load.sources != nullptr && !record_source(load.sources, path, identity)) {
        OpenFiles::close(file);
        return fail_opening(load, params, LoadFailure::out_of_memory, reason, path, "Out of memory");
    }
    // The entry is removed when it goes out of scope, after the file is closed.
    ChainEntry entry(identity);
    int result = read_lines(load, params, reason, path, file);
    OpenFiles::close(file);
    return result;
}

}  // namespace

// Every byte read counts, NUL bytes too, so a long line is never cut short and its rest never
// read as a line of its own.
bool read_policy_line(std::FILE *file, char *buffer, std::size_t *length) {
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

PolicyLine policy_line_word(char *line, std::size_t length, char **word, bool first_line) {
    if (length >= line_limit)
        return PolicyLine::too_long;
    if (first_line && skip_byte_order_mark(line, length) == TextStart::utf16_bom)
        return PolicyLine::utf16;
    // Text ends at a NUL byte: whatever follows it would be dropped unseen.
    if (std::memchr(line, '\0', length) != nullptr)
        return PolicyLine::nul_byte;
    // Blanks and line ends before the text are not part of it.
    char *start = line + std::strspn(line, " \t\r\n");
    if (*start == '\0')
        return PolicyLine::skipped;
    // Only CRs may stand between the text and the end of its line: CR LF as Windows writes it,
    // CR CR LF, a CR ending the file. Text after a CR would be dropped unseen: a file with
    // CR-only line ends reads as one line, comments included.
    if (line_fault(start, length - std::size_t(start - line)) == LineFault::stray_carriage_return)
        return PolicyLine::stray_carriage_return;
    std::size_t end = std::strcspn(start, "\r\n");
    if (*start == '#')
        return PolicyLine::skipped;
    while (end > 0 && (start[end - 1] == ' ' || start[end - 1] == '\t'))
        --end;
    start[end] = '\0';
    *word = start;
    return PolicyLine::word;
}

const char *policy_line_fault_text(PolicyLine fault) {
    switch (fault) {
    case PolicyLine::too_long:
        return "Line too long";
    case PolicyLine::nul_byte:
        return line_fault_text(LineFault::nul_byte);
    case PolicyLine::stray_carriage_return:
        return line_fault_text(LineFault::stray_carriage_return);
    case PolicyLine::utf16:
        return line_fault_text(LineFault::utf16);
    case PolicyLine::skipped:
    case PolicyLine::word:
        break;
    }
    return "Line cannot be read";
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

void free_load_sources(LoadSources *sources) {
    for (std::size_t i = 0; i < sources->count; ++i)
        std::free(sources->files[i].path);
    std::free(sources->files);
    *sources = LoadSources{};
}

void abandon_active_load() noexcept {
    active_load = nullptr;
    ChainEntry::forget_all();
    OpenFiles::close_all();
}

int load_params_with(PolicyParams *params, char **reason, const char *path,
                     const LoadOptions *options, LoadResult *result) {
    if (active_load != nullptr)
        return load_file(*active_load, params, reason, path);
    const LoadOptions defaults;
    if (options == nullptr)
        options = &defaults;
    ActiveLoad load;
    load.check_path = options->check_path;
    load.check_context = options->check_context;
    load.file_limit = options->file_limit != 0 ? options->file_limit : load_file_limit;
    load.sources = options->sources;
    if (load.sources != nullptr)
        free_load_sources(load.sources);
    active_load = &load;
    const int outcome = load_file(load, params, reason, path);
    active_load = nullptr;
    if (result != nullptr)
        *result = load.result;
    return outcome;
}

int load_params(PolicyParams *params, char **reason, const char *path) {
    return load_params_with(params, reason, path, nullptr, nullptr);
}
