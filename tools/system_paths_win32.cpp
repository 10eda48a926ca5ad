#include <windows.h>

#include <cstddef>

#include "engine/policy_path.h"
#include "engine/recommended.h"
#include "tools/system_paths.h"

namespace {

// `name` in the System directory, or "" when the directory cannot be found: never a relative
// name instead, since a file in the current folder is no system file.
std::string in_system_directory(bool (*build)(const char *, char *, std::size_t)) {
    char directory[system_directory_capacity];
    char path[policy_path_capacity > common_list_path_capacity ? policy_path_capacity
                                                               : common_list_path_capacity];
    const UINT length = GetSystemDirectoryA(directory, system_directory_capacity);
    if (length == 0 || length >= system_directory_capacity || !build(directory, path, sizeof path))
        return "";
    return path;
}

}  // namespace

std::string system_policy_path() { return in_system_directory(policy_path_in); }

std::string common_list_path() { return in_system_directory(common_list_path_in); }

bool file_is_missing(const std::string &path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
