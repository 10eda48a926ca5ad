// The system's own removal of a file by name, safe inside a signal handler.
#pragma once

namespace fileio {

void remove_name(const char *path);

}  // namespace fileio
