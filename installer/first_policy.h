// The policy file that an installation puts in place where none exists: the recommended
// policy, or a file that only names a policy kept elsewhere (the one that every domain
// controller shares). Texts are 8-bit, as the loader reads them, with "\n" line ends.
#pragma once

#include <cstddef>

// The recommended policy, its list of common passwords (tolvanic-common.txt) in
// `system_directory`, in Configuration's form: an owned text (std::free), or nullptr with
// *problem an owned text saying why (nullptr: no memory left).
char *recommended_policy_file(const char *system_directory, char **problem);

// A policy file of comments and one "config=" line that names `shared_path`, the form in
// which Configuration saves into the named file: an owned text, or nullptr (no memory left).
// The path must have passed shared_policy_path_problem.
char *pointing_policy_file(const char *shared_path);

// Why `path` cannot be named as the shared policy, a constant text; nullptr when it can. It
// must be a full path on a local disk (the filter package never waits on the network), short
// enough for the system's 8-bit file calls, and representable on one policy line as it is.
const char *shared_policy_path_problem(const char *path);

// Whether the policy file `text` of `length` bytes already names `shared_path` as the policy:
// nothing but comments, blank lines and one "config=" line whose path is `shared_path` (letter
// case aside, as Windows compares paths).
bool names_shared_policy(const char *text, std::size_t length, const char *shared_path);
