// The policy file loader.
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/file_identity.h"
#include "engine/params.h"

// Reads a policy file over the record. 0 on success (reason untouched); -1 on failure with
// *reason an owned text (std::free) or nullptr when memory ran out. Called while a load is
// under way (by the parser, for a "config=" word), it reads a nested file of that load.
int load_params(PolicyParams *params, char **reason, const char *path);

// One load opens at most this many policy files, nested ones included, counted over the whole
// load: files that name the next one twice would otherwise make 2^N loads.
inline constexpr unsigned int load_file_limit = 64;

// Why a load failed: the first cause, wherever in the nesting it happened.
enum class LoadFailure {
    none,            // loaded
    cannot_open,     // a policy file could not be opened (missing, no access, held, no streams)
    not_regular,     // a policy file is not a regular file (a directory, FIFO, pipe, device)
    cannot_stat,     // the identity of an open policy file could not be read
    loop,            // a policy file names itself, directly or through others
    read_error,      // reading a policy file failed before its end
    bad_line,        // a line is malformed (too long, a NUL byte, a stray CR) or its word failed
    too_many_files,  // the load would open more policy files than its limit
    path_refused,    // the caller's path check refused a policy file
    out_of_memory,
};

struct LoadResult {
    LoadFailure failure = LoadFailure::none;
    // The nesting level of the file the first cause concerns: 0 the file the load was given,
    // 1 a file it names with "config=", and so on.
    unsigned int level = 0;
    // On failure: the conversation flags as the words read before the first cause left them
    // (the record itself goes back to the defaults). A "mode=pilot" read before a line that
    // fails is known this way.
    unsigned int flags_read = 0;
};

// A policy file a load read.
struct LoadSource {
    char *path;             // owned: the path as the load was given it or "config=" named it
    FileIdentity identity;  // of the open file, as the loop detection reads it
};

// The policy files of one load in the order they were opened, the outermost first; a file named
// twice stands twice. Allocated through engine_alloc; released with free_load_sources.
struct LoadSources {
    LoadSource *files = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
};
void free_load_sources(LoadSources *sources);

// Asked for every policy file of a load before it is opened. Returns nullptr to let the load
// open `path`, or a text that refuses it and becomes the reason's detail
// ("Error opening \"<path>\": <detail>"); the text must stay valid until the load returns.
using LoadPathCheck = const char *(*)(void *context, const char *path);

struct LoadOptions {
    LoadPathCheck check_path = nullptr;  // nullptr: every path may be opened
    void *check_context = nullptr;       // handed to check_path
    unsigned int file_limit = load_file_limit;  // 0 also means load_file_limit
    // When set, emptied and then filled with the files read; on failure it holds those opened
    // before the failure, the failing one included once it was open. A record that cannot
    // grow for want of memory fails the load.
    LoadSources *sources = nullptr;
};

// load_params with options (nullptr: the defaults, as load_params) and a structured result
// (may be nullptr). Returns 0 or -1 and sets *reason as load_params does. Called while a load
// is under way it reads a nested file of that load, under that load's options, and leaves
// *result alone.
int load_params_with(PolicyParams *params, char **reason, const char *path,
                     const LoadOptions *options, LoadResult *result);

// Forgets a load that never returned: a fault caught by a guard around load_params_with (the
// filter package's) leaves the load under way, and the chain of files being read, on a stack
// that is gone: the next load would take itself for a nested file of it, and look for loops
// through dead frames; and the files it was reading open. Call it, outside any load, after
// such a fault: it forgets the load and closes those files.
void abandon_active_load() noexcept;

// A policy file line is read into a buffer of this many bytes; a line of policy_line_limit
// bytes or more, its line end included (a CR LF pair as text mode delivers it, one byte), is
// too long.
inline constexpr std::size_t policy_line_buffer_size = 8192;
inline constexpr std::size_t policy_line_limit = policy_line_buffer_size - 1;

// What one line of a policy file holds, as the loader reads it.
enum class PolicyLine {
    skipped,                // blank, or a comment
    word,                   // one option word
    too_long,               // policy_line_limit bytes or more
    nul_byte,               // holds a NUL byte
    stray_carriage_return,  // its text goes on after a CR that does not end it
    utf16,                  // the file's first line begins with a UTF-16 byte-order mark
};

// Reads the next line of a policy file as the loader does: up to and including its line end,
// at most policy_line_limit bytes, into `buffer` (policy_line_buffer_size bytes), NUL-terminated
// at *length. *length is 0 at the end of the file. False on a read error. Read from a stream
// opened byte for byte, the lines put together are the file's bytes exactly.
bool read_policy_line(std::FILE *file, char *buffer, std::size_t *length);

// Takes `line` apart as the loader does: `length` bytes read up to and including the line
// end, NUL-terminated at `length`. For an option word, cuts the word in place and points
// *word at it. The file's first line (`first_line`) may begin with a UTF-8 byte-order mark, as
// editors on Windows write one, which is no part of its text.
PolicyLine policy_line_word(char *line, std::size_t length, char **word, bool first_line = false);

// The detail a reason text gives for a line that is neither skipped nor a word.
const char *policy_line_fault_text(PolicyLine fault);

// "<action> \"<path>\"[ at line <line>]: <detail or strerror(errno)>", owned, or nullptr.
char *file_error_text(const char *action, const char *path, unsigned int line, const char *detail);
