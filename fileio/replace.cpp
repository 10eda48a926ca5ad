#include "fileio/replace.h"

#include <cstring>

#include "fileio/cleanup.h"
#include "fileio/replace_platform.h"

namespace fileio {

bool NewFile::replace_target(std::string &error) {
    std::string why;
    if (!move_into_place(temp_, target_, why)) {
        error = "cannot replace " + destination_ + ": " + why;
        abandon();
        return false;
    }
    forget_temporary(cleanup_slot_);
    cleanup_slot_ = -1;
    temp_.clear();
    return true;
}

bool replace_contents(const std::string &destination, const void *bytes, std::size_t length,
                      FileMode mode, Destination rule, std::string &error) {
    NewFile file;
    if (!file.create(destination, error, rule))
        return false;
    const char *text = static_cast<const char *>(bytes);
    if (mode == FileMode::text && line_end[1] != '\0') {
        // Line by line, each line feed as the platform's line end.
        std::size_t start = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] != '\n')
                continue;
            if (!file.write(text + start, i - start, error) ||
                !file.write(line_end, std::strlen(line_end), error))
                return false;
            start = i + 1;
        }
        if (!file.write(text + start, length - start, error))
            return false;
    } else if (!file.write(text, length, error)) {
        return false;
    }
    return file.commit(error);
}

std::string folder_of(const std::string &path) {
    // With "/" as separator, "a/b.txt" is cut at 1 and gives "a/"; "b.txt" gives an empty string.
    const std::size_t cut = path.find_last_of(path_separators);
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace fileio
