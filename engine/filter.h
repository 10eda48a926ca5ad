// The binary filter of known-password fingerprints.
#pragma once

// 0: not in the filter; 1: in the filter; -1: the lookup could not be carried out.
int check_filter(const char *path, const char *password);
