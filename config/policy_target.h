// Which file a save of the policy replaces. A domain keeps one policy in its replicated
// folder, and each computer's tolvanic.conf only points there with a "config=" line: a save
// must go to the shared file, not turn the pointer into a local copy.
#pragma once

#include <string>

namespace config {

// Pointing files are followed this far at most.
inline constexpr int max_pointing_files = 16;

// The file that holds the policy read from `policy_path`: the file itself, or, while a file
// holds nothing but one "config=" line besides comments and blank lines, the file that line
// names, as the loader reads it. False when the pointing files go round in a circle or nest
// deeper than max_pointing_files. A file that cannot be read is the target itself (the save
// then fails on it as it would have).
bool policy_target(const char *policy_path, std::string &target);

}  // namespace config
