// The steps of one lookup, over any way of reading a bucket (a file read at positions, a held
// file): the password's first bucket, its other one only when the first is full, then the
// known-answer test that vouches for the hashing.
#pragma once

#include <cstdint>

#include "engine/filter.h"
#include "engine/filter_format.h"
#include "engine/wipe.h"

// The known-answer test alone: filter_failed when the test string's bucket cannot be read or
// its fingerprint is not the one built in (the hashing is broken), otherwise filter_found.
template <typename ReadBucket>
int filter_known_answer_test(const FilterHeader &header, std::uint64_t buckets,
                             ReadBucket read_bucket) {
    unsigned char digest[16];
    if (!password_digest(header.hash_type, filter_test_string, digest))
        return filter_failed;
    const std::uint32_t test_index = filter_index_value(digest);
    const std::uint64_t test_fingerprint = filter_fingerprint(digest);
    secure_wipe(digest, sizeof digest);
    if (read_bucket(filter_first_bucket(test_index, buckets), test_fingerprint) ==
        BucketRead::failed)
        return filter_failed;
    if (test_fingerprint != filter_known_answer(header.hash_type))
        return filter_failed;
    return filter_found;
}

// What the two bucket reads of a lookup say, before the known-answer test.
inline int filter_answer(BucketRead read) {
    switch (read) {
    case BucketRead::found:
        return filter_found;
    case BucketRead::not_found:
    case BucketRead::not_found_full:
        return filter_not_found;
    case BucketRead::failed:
        break;
    }
    return filter_failed;
}

// `read_bucket(bucket, fingerprint)` gives a BucketRead; `buckets` is the table's size.
template <typename ReadBucket>
int filter_lookup_steps(const FilterHeader &header, std::uint64_t buckets,
                        std::uint32_t index_value, std::uint64_t fingerprint,
                        ReadBucket read_bucket) {
    const std::uint64_t first = filter_first_bucket(index_value, buckets);
    BucketRead read = read_bucket(first, fingerprint);
    // Only a full first bucket sends the entry to its other one.
    if (read == BucketRead::not_found_full)
        read = read_bucket(filter_other_bucket(first, fingerprint, buckets), fingerprint);
    if (filter_known_answer_test(header, buckets, read_bucket) != filter_found)
        return filter_failed;
    return filter_answer(read);
}
