#include "engine/check.h"

// Interim: the check's steps follow the simplicity rule (simple.cpp).
const char *check_quality(const QualityParams *, const char *, const char *, const AccountInfo *) {
    return "check failed";
}
