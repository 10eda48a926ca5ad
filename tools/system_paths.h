// Where the tool finds the system's files: the policy file and the list of common passwords.
#pragma once

#include <string>

// The system's policy file: "tolvanic.conf" in the System directory on Windows,
// /etc/tolvanic.conf elsewhere; empty when the System directory cannot be found.
std::string system_policy_path();

// The installed list of common passwords that the recommended policy names: in the System
// directory on Windows; elsewhere in the data folder installed beside the tool (share/tolvanic
// next to its bin folder, which the build tree mirrors). Empty when it cannot be found out.
std::string common_list_path();

// Whether nothing at all is at `path` (as opposed to a file that cannot be read).
bool file_is_missing(const std::string &path);
