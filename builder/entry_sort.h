// Sorting a run of entries in place and dropping repeated ones.
#pragma once

#include <cstddef>

#include "builder/filter_entry.h"

// Sorts by index value and fingerprint, keeps one of each repeated entry at the front and
// returns how many are kept.
std::size_t sort_unique(FilterEntry *entries, std::size_t count);
