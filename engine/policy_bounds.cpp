#include "engine/policy_bounds.h"

namespace {
int clamp(int value, ValueBounds bounds) {
    return value < bounds.low ? bounds.low : value > bounds.high ? bounds.high : value;
}
}  // namespace

void normalize_params(PolicyParams *params) {
    QualityParams &q = params->quality;
    q.match_length = clamp(q.match_length, policy_bounds::match_length);
    q.max = clamp(q.max, policy_bounds::max_length);
    // No upper bound for the first minimum, so "disabled" stays; each later one is held to
    // the one before it, so that the minimums never grow from one class to four.
    const int lowest = policy_bounds::min_length.low;
    if (q.min[0] < lowest) q.min[0] = lowest;
    for (int i = 1; i < 5; ++i) {
        if (q.min[i] < lowest) q.min[i] = lowest;
        if (q.min[i] > q.min[i - 1]) q.min[i] = q.min[i - 1];
    }
    q.passphrase_words = clamp(q.passphrase_words, policy_bounds::passphrase_words);
    q.random_bits = clamp(q.random_bits, policy_bounds::random_bits);
    q.predictable_bits = clamp(q.predictable_bits, policy_bounds::predictable_bits);
}
