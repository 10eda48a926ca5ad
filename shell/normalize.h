// Clamping of a loaded policy into the ranges the dialog programs accept.
#pragma once

#include "engine/params.h"

// Clamps match_length, max, the five minimum lengths (each at most the one before it),
// passphrase_words and random_bits in place. The rest stays as loaded.
void normalize_params(PolicyParams *params);
