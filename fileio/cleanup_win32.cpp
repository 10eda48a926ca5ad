/*
 * Backs remove_temporaries() with DeleteFileA; a name already gone is passed over.
 */
#include <windows.h>

#include "fileio/cleanup_platform.h"

namespace fileio {

void remove_name(const char *path) { DeleteFileA(path); }

}  // namespace fileio
