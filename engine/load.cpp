#include "engine/load.h"

// Interim: the loader arrives with the policy file work.
int load_params(PolicyParams *, char **reason, const char *) {
    *reason = nullptr;
    return -1;
}

char *file_error_text(const char *, const char *, unsigned int, const char *) { return nullptr; }
