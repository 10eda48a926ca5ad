#include "tools/account_hashes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "builder/parallel.h"
#include "engine/wipe.h"

namespace {

std::uint64_t first_word(const HashHolder &h) {
    std::uint64_t x;
    std::memcpy(&x, h.nt, 8);
    return x;
}

bool before(const HashHolder &a, const HashHolder &b) {
    const int order = hash_order(a, b);
    return order != 0 ? order < 0 : a.account < b.account;
}

// Hashes are spread evenly: the top 16 bits of the first word, eight at a time, put them into
// buckets of about a hundred holders (at ten million), each then sorted in the cache, where
// one sort of all of them was a cache miss a comparison. 256 buckets at a time, so that the
// places the holders go to stay in the cache too.
constexpr std::size_t radix = 256;

std::size_t digit_of(const HashHolder &h, unsigned shift) {
    return std::size_t(first_word(h) >> shift) & (radix - 1);
}

// Puts the holders in the order of one digit, in place: each swapped straight into the next
// free place of its bucket. `start` gets where each bucket begins, and its end.
void partition(HashHolder *holders, std::size_t count, unsigned shift, std::size_t start[radix + 1]) {
    for (std::size_t b = 0; b <= radix; ++b)
        start[b] = 0;
    for (std::size_t i = 0; i < count; ++i)
        ++start[digit_of(holders[i], shift) + 1];
    for (std::size_t b = 0; b < radix; ++b)
        start[b + 1] += start[b];
    std::size_t next[radix];
    for (std::size_t b = 0; b < radix; ++b)
        next[b] = start[b];
    HashHolder moving;
    for (std::size_t b = 0; b < radix; ++b) {
        while (next[b] < start[b + 1]) {
            moving = holders[next[b]];
            for (std::size_t k = digit_of(moving, shift); k != b; k = digit_of(moving, shift))
                std::swap(moving, holders[next[k]++]);
            holders[next[b]++] = moving;
        }
    }
    secure_wipe(&moving, sizeof moving);
}

}  // namespace

int hash_order(const HashHolder &a, const HashHolder &b) {
    std::uint64_t x[2], y[2];
    std::memcpy(x, a.nt, 16);
    std::memcpy(y, b.nt, 16);
    if (x[0] != y[0])
        return x[0] < y[0] ? -1 : 1;
    return x[1] < y[1] ? -1 : x[1] != y[1] ? 1 : 0;
}

void sort_by_hash(HashHolder *holders, std::size_t count, unsigned threads) {
    if (count < 16 * radix) {
        std::sort(holders, holders + count, before);
        return;
    }
    std::size_t start[radix + 1];
    partition(holders, count, 56, start);
    run_parallel(threads, radix, [&](std::size_t b) {
        HashHolder *bucket = holders + start[b];
        const std::size_t size = start[b + 1] - start[b];
        std::size_t inner[radix + 1];
        partition(bucket, size, 48, inner);
        for (std::size_t c = 0; c < radix; ++c)
            std::sort(bucket + inner[c], bucket + inner[c + 1], before);
    });
}
