// Normalisation of look-alike characters and the substring search.
#pragma once

#include "engine/params.h"

enum class SearchMode { remove_and_judge, word, sequence };

// Normalises source into destination (which may be source itself) and returns destination.
// With destination nullptr, allocates the result (std::free) and returns it, or nullptr.
char *normalize_text(char *destination, const char *source);

// 1 when the password counts as based on `text`, 0 otherwise.
int is_based_on(const QualityParams *params, const char *text, const char *searched,
                const char *password, SearchMode mode, bool reversed);
