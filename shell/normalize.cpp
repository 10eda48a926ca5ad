#include "shell/normalize.h"

namespace {
int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }
}  // namespace

void normalize_params(PolicyParams *params) {
    QualityParams &q = params->quality;
    q.match_length = clamp(q.match_length, 0, 50);
    q.max = clamp(q.max, 8, 127);
    // No upper bound for the first minimum, so "disabled" stays; each later one is held to
    // the one before it, so that the minimums never grow from one class to four.
    if (q.min[0] < 1) q.min[0] = 1;
    for (int i = 1; i < 5; ++i) {
        if (q.min[i] < 1) q.min[i] = 1;
        if (q.min[i] > q.min[i - 1]) q.min[i] = q.min[i - 1];
    }
    q.passphrase_words = clamp(q.passphrase_words, 0, 50);
    q.random_bits = clamp(q.random_bits, 24, 136);
}
