// The search for substrings that the normalised password shares with a normalised text.
#pragma once

#include "engine/params.h"

enum class SearchMode { remove_and_judge, word, sequence };

// 1 when the password counts as based on `text`, 0 otherwise. `text` and `searched` (the
// normalised password or its reversal) are normalised; `password` is as entered.
int is_based_on(const QualityParams *params, const char *text, const char *searched,
                const char *password, SearchMode mode, bool reversed);
