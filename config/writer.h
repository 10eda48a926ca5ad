// The policy file writer of Configuration: a complete new policy file from a record, put in
// the place of the old one.
#pragma once

#include "engine/params.h"

// Writes the record's policy form as the new content of the file at policy_path, in one step
// (fileio/replace.h: flushed to disk beside it, then put in its place). False, and nothing
// touched, when the record's written form would not load back to the same values, or the
// policy file is missing, read-only or not a regular file, or cannot be written or replaced
// (the old file is then unchanged and nothing is left beside it). A symbolic link at
// policy_path stays, and the file it leads to gets the new content.
bool write_params(const char *policy_path, const PolicyParams *params);

namespace config {

constexpr const char *save_failed_text = "Failed to update the configuration file";

}  // namespace config
