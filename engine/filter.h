// The binary filter of known-password fingerprints.
#pragma once

// What check_filter (and the lookups of engine/filter_format.h) answer.
inline constexpr int filter_found = 1;       // the password is in the filter
inline constexpr int filter_not_found = 0;   // it is not
inline constexpr int filter_failed = -1;     // the lookup could not be carried out

// filter_found, filter_not_found or filter_failed.
int check_filter(const char *path, const char *password);
