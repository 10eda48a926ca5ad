// The policy file loader.
#pragma once

#include <cstddef>

#include "engine/params.h"

// Reads a policy file over the record. 0 on success (reason untouched); -1 on failure with
// *reason an owned text (std::free) or nullptr when memory ran out.
int load_params(PolicyParams *params, char **reason, const char *path);

// A policy file line is read into a buffer of this many bytes; a line of policy_line_limit
// bytes or more, its line end included (a CR LF pair as text mode delivers it, one byte), is
// too long.
inline constexpr std::size_t policy_line_buffer_size = 8192;
inline constexpr std::size_t policy_line_limit = policy_line_buffer_size - 1;

// What one line of a policy file holds, as the loader reads it.
enum class PolicyLine {
    skipped,   // blank, or a comment
    word,      // one option word
    too_long,  // policy_line_limit bytes or more
};

// Takes `line` apart as the loader does: `length` bytes read up to and including the line
// end, NUL-terminated at `length`. For an option word, cuts the word in place and points
// *word at it.
PolicyLine policy_line_word(char *line, std::size_t length, char **word);

// "<action> \"<path>\"[ at line <line>]: <detail or strerror(errno)>", owned, or nullptr.
char *file_error_text(const char *action, const char *path, unsigned int line, const char *detail);
