// Where the system keeps its files: the policy file "tolvanic.conf" in the System directory.
#pragma once

#include <cstddef>

inline constexpr char policy_file_name[] = "tolvanic.conf";

// The System directory is asked for with room for this many characters, its terminator
// included; a directory that needs as many or more is refused. The policy path built from an
// accepted one always fits policy_path_capacity bytes.
inline constexpr std::size_t system_directory_capacity = 372;
inline constexpr std::size_t policy_path_capacity = 388;

// Writes `directory`, one backslash unless it ends with one, and `name` into `path` of
// `capacity` bytes. False, with an empty `path`, when the directory is empty or the whole does
// not fit.
bool path_in_directory(const char *directory, const char *name, char *path, std::size_t capacity);

// The policy file in `system_directory`, as path_in_directory builds it.
inline bool policy_path_in(const char *system_directory, char *path, std::size_t capacity) {
    return path_in_directory(system_directory, policy_file_name, path, capacity);
}
