// A filter file for the package's tests: one empty bucket under a header that claims a
// number of entries, which the load's event reports.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/filter_format.h"

// A filter of one empty bucket whose header claims `entries` entries.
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
    return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes) + std::string(16, '\0');
}
