// The policy file writer of Configuration: a complete new policy file from a record, put in
// the place of the old one.
#pragma once

#include "engine/params.h"

// Writes the record's policy form to temp_path, flushes it to disk and replaces the file at
// policy_path by it in one step. False, and nothing else touched, when the record's written
// form would not load back to the same values; false as well when the temporary file cannot
// be written, or the policy file is missing, read-only or cannot be replaced (the old file is
// then unchanged). The temporary file is left holding the new content when it was written.
bool write_params(const char *policy_path, const char *temp_path, const PolicyParams *params);

namespace config {

constexpr const char *save_failed_text = "Failed to update the configuration file";

}  // namespace config
