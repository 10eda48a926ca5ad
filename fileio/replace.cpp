/*
 * Holds the steps of file replacement that are the same on each system; sync_to_disk, replace_file
 * and path_separators supply what differs.
 */
#include "fileio/replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fileio/cleanup.h"
#include "fileio/replace_platform.h"

namespace fileio {

bool write_durably(const char *path, const void *bytes, std::size_t length, FileMode mode,
                   std::string *error) {
    std::FILE *file = std::fopen(path, mode == FileMode::text ? "w" : "wb");
    if (file == nullptr) {
        if (error != nullptr)
            *error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes, 1, length, file) == length;
    ok = std::fflush(file) == 0 && ok;
    ok = ok && sync_to_disk(file);
    // Taken before fclose, which may overwrite the errno of an earlier failure.
    int saved = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok && error != nullptr)
        *error = std::strerror(saved != 0 ? saved : errno);
    return ok;
}

bool NewFile::replace_destination(std::string &error) {
    std::string why;
    if (!replace_file(temp_.c_str(), destination_.c_str(), &why)) {
        error = "cannot replace " + destination_ + ": " + why;
        abandon();
        return false;
    }
    // After the move the temporary name is gone, so slot and temp_ are cleared and a later
    // abandon() removes nothing.
    forget_temporary(cleanup_slot_);
    cleanup_slot_ = -1;
    temp_.clear();
    return true;
}

std::string folder_of(const std::string &path) {
    // With "/" as separator, "a/b.txt" is cut at 1 and gives "a/"; "b.txt" gives an empty string.
    const std::size_t cut = path.find_last_of(path_separators);
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace fileio
