// What the portable part of fileio needs of each system.
#pragma once

#include <string>

namespace fileio {

// The characters that end a folder's name in a path.
extern const char path_separators[];
// How a text file's lines end: "\n", or "\r\n" on Windows.
extern const char line_end[];
// Puts the closed file `from` in the place of `to` in one step and makes that durable in the
// folder; false with the system's reason in `why`.
bool move_into_place(const std::string &from, const std::string &to, std::string &why);
// Whether unnamed files may be tried (see set_unnamed_files).
bool unnamed_files_allowed();
// Removes a file by name with the system's own call alone: safe inside a signal handler.
void remove_name(const char *path);

}  // namespace fileio
