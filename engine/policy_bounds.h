// The ranges the programs hold a policy to: declared once, used by the clamping of a loaded
// policy and by Configuration's rows.
#pragma once

#include "engine/params.h"

struct ValueBounds {
    int low;
    int high;
};

namespace policy_bounds {
// The rows of Configuration take minimum lengths up to the longest password a policy allows;
// the clamping holds them to at least `low` only, so that "disabled" stays.
inline constexpr ValueBounds min_length{1, 127};
inline constexpr ValueBounds max_length{8, 127};
inline constexpr ValueBounds passphrase_words{0, 50};
inline constexpr ValueBounds match_length{0, 50};
inline constexpr ValueBounds random_bits{24, 136};
// 0 turns the predictable-parts rule off.
inline constexpr ValueBounds predictable_bits{0, 128};
}  // namespace policy_bounds

// Clamps match_length, max, the five minimum lengths (each at least min_length.low and at most
// the one before it), passphrase_words, random_bits and predictable_bits in place, in that
// order. similar_deny, the paths and the conversation options stay as loaded.
void normalize_params(PolicyParams *params);
