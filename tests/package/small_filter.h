// A filter file for the package's tests: one bucket, holding as many entries (up to four) as
// its header claims, which the load's event reports.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/filter_format.h"

// A filter of one bucket whose header claims `entries` entries (the bucket holds up to four).
inline std::string small_filter(std::uint64_t entries) {
    FilterHeader header{};
    std::memcpy(header.magic, "TVK0", 4);
    header.full_threshold = 4;
    header.bucket_capacity = 4;
    header.hash_type = 2;
    header.byte_order_mark = 0x0807060504030201u;
    header.capacity = 4;
    header.first_counter = 0;
    header.second_counter = entries;
    unsigned char bytes[filter_format::header_size];
    encode_filter_header(header, bytes);
    unsigned char bucket[filter_format::bucket_size] = {};
    const std::uint64_t fingerprints[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    if (entries > 0)
        pack_bucket(fingerprints, entries < 4 ? static_cast<int>(entries) : 4, bucket);
    return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes) +
           std::string(reinterpret_cast<const char *>(bucket), sizeof bucket);
}
