// The NT hashes of the audited accounts, held to find the accounts that share one.
#pragma once

#include <cstddef>
#include <cstdint>

struct HashHolder {
    unsigned char nt[16];
    std::uint32_t account;  // into the accounts' names and lines
};

// An order of the NT hashes that brings equal ones together: two 64-bit words compared, in
// place of a byte-wise comparison that took a sixth of a large audit. Negative, zero or
// positive as a comes before, with or after b.
int hash_order(const HashHolder &a, const HashHolder &b);

// Sorts by hash_order, equal hashes by account: every run of one hash in the order its
// accounts were read. On up to `threads` threads.
void sort_by_hash(HashHolder *holders, std::size_t count, unsigned threads);
