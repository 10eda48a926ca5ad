#include "engine/check.h"

// Interim: the quality check arrives with its own work.
const char *check_quality(const QualityParams *, const char *, const char *, const AccountInfo *) {
    return "check failed";
}

int is_simple(const QualityParams *, const char *, int, int) { return 1; }

int expected_different(int, int) { return 0; }
