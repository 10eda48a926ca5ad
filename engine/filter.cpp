#include "engine/filter.h"

// Interim: the filter lookup answers "not in the filter" until it lands.
int check_filter(const char *, const char *) { return 0; }
