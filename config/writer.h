// Configuration's policy file: which file a save replaces, and the save itself. A save changes
// only the option words that were edited and keeps every other byte of the file: the
// administrator's comments, blank lines and the words the dialog does not show.
#pragma once

#include <string>

#include "engine/params.h"

// Writes the record's complete policy form (six to nine lines, nothing else) as the new content
// of the file at policy_path, in one step (fileio/replace.h: flushed to disk beside it, then put in its place). False, and nothing
// touched, when the record's written form would not load back to the same values, or the
// policy file is missing, read-only or not a regular file, or cannot be written or replaced
// (the old file is then unchanged and nothing is left beside it). A symbolic link at
// policy_path stays, and the file it leads to gets the new content.
bool write_params(const char *policy_path, const PolicyParams *params);

namespace config {

constexpr const char *save_failed_text = "Failed to update the configuration file";

// The option words Configuration edits, as a set of bits.
enum EditedWord : unsigned {
    edited_min = 1u << 0,  // any of the five minimum lengths
    edited_max = 1u << 1,
    edited_passphrase = 1u << 2,
    edited_match = 1u << 3,
    edited_random = 1u << 4,
    edited_wordlist = 1u << 5,
    edited_denylist = 1u << 6,
    edited_filter = 1u << 7,
    edited_predictable = 1u << 8,
};

// Pointing files are followed this far at most.
inline constexpr int max_pointing_files = 16;

// The file that holds the policy read from `policy_path`: the file itself, or, while a file
// holds nothing but one "config=" line besides comments and blank lines, the file that line
// names, lines read as the loader reads them. A domain keeps one policy in its replicated
// folder, and each computer's tolvanic.conf only points there: a save must go to the shared
// file, not turn the pointer into a local copy. False when the pointing files go round in a
// circle (the same file, whatever paths name it) or nest deeper than max_pointing_files. A file
// that cannot be read is the target itself (the save then fails on it as it would have).
bool policy_target(const char *policy_path, std::string &target);

// The save of Configuration: the file at policy_path with the `edited` words of `params`
// changed. Each edited word is rewritten where it stands (on its last line, when no "config="
// line comes after it; a "random=" word keeps its ",only"), and one that does not stand there
// is added at the end, in the file's own line ends; every other byte stays as it is. Lines are
// read as the loader reads them. The result is read back as the loader reads it (nested files
// too): when a later line would set an edited word again, the edited words all go at the end
// instead. The file's content is then replaced in one step (fileio::replace_contents:
// flushed beside it, then put in its place). False, with the policy file unchanged and nothing
// left beside it, when the file is missing, read-only, not a regular file, holds a line the
// loader refuses or cannot be read or replaced, or when the merged text would not give the
// edited values (a path with a line break, ...). A symbolic link stays, and the file it leads
// to gets the new content.
bool save_edits(const char *policy_path, const PolicyParams &params, unsigned edited);

}  // namespace config
