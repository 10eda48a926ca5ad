// Normalisation of look-alike characters.
#pragma once

// The substring search that every normalised text goes to, for the callers that use both.
#include "engine/substring_search.h"

// Normalises source into destination (which may be source itself) and returns destination.
// With destination nullptr, allocates the result (std::free) and returns it, or nullptr.
char *normalize_text(char *destination, const char *source);
