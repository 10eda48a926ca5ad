#include "engine/file_identity.h"

#include <sys/stat.h>

// Device and inode number of the open file.
bool read_file_identity(std::FILE *file, FileIdentity *identity) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return false;
    identity->device = static_cast<std::uint64_t>(status.st_dev);
    identity->index = static_cast<std::uint64_t>(status.st_ino);
    return true;
}
