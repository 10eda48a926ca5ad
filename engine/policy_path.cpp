/*
 * Joins a directory and a file name, measuring the whole before it copies any of it. The path is
 * emptied before the checks, so a refusal leaves an empty text, except at capacity 0, where
 * nothing is written.
 */
#include "engine/policy_path.h"

#include <cstring>

bool path_in_directory(const char *directory, const char *name, char *path, std::size_t capacity) {
    if (capacity == 0)
        return false;
    path[0] = '\0';
    if (directory == nullptr || *directory == '\0' || name == nullptr)
        return false;
    const std::size_t length = std::strlen(directory);
    const std::size_t separator = directory[length - 1] == '\\' ? 0 : 1;
    const std::size_t name_length = std::strlen(name);
    // Equality is refused too, since the terminator needs a byte.
    if (length + separator + name_length >= capacity)
        return false;
    std::memcpy(path, directory, length);
    if (separator != 0)
        path[length] = '\\';
    std::memcpy(path + length + separator, name, name_length + 1);
    return true;
}
