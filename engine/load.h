// The policy file loader.
#pragma once

#include "engine/params.h"

// Reads a policy file over the record. 0 on success (reason untouched); -1 on failure with
// *reason an owned text (std::free) or nullptr when memory ran out.
int load_params(PolicyParams *params, char **reason, const char *path);

// "<action> \"<path>\"[ at line <line>]: <detail or strerror(errno)>", owned, or nullptr.
char *file_error_text(const char *action, const char *path, unsigned int line, const char *detail);
