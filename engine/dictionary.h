// The built-in words, sequences and years, and the word-list and deny-list files.
#pragma once

#include "engine/params.h"

// nullptr, or a constant reason text.
const char *check_dictionary(const QualityParams *params, const char *normalized,
                             const char *reversed, const char *password);
