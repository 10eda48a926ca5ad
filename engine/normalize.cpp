#include "engine/normalize.h"

// Interim: normalisation and the substring search arrive with the quality check.
char *normalize_text(char *destination, const char *) { return destination; }

int is_based_on(const QualityParams *, const char *, const char *, const char *, SearchMode, bool) {
    return 1;
}
