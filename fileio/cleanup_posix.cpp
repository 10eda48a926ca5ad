/*
 * Backs remove_temporaries() with unlink; a name already gone is passed over.
 */
#include <unistd.h>

#include "fileio/cleanup_platform.h"

namespace fileio {

void remove_name(const char *path) { ::unlink(path); }

}  // namespace fileio
