// What the portable part of fileio needs of each system.
#pragma once

#include <cstdio>

namespace fileio {

// The characters that end a folder's name in a path.
extern const char path_separators[];
// Flushes what the system holds of the open file to the disk.
bool sync_to_disk(std::FILE *file);
// Whether unnamed files may be tried (see set_unnamed_files).
bool unnamed_files_allowed();

}  // namespace fileio
