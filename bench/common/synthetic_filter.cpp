/*
 * Writes an encoded 64-byte header and then the packed buckets of 16 bytes each, gathered in
 * memory and written in chunks. The random generator has a fixed seed, so the same bucket count
 * gives the same bytes.
 */
#include "bench/common/synthetic_filter.h"

#include <cstdio>
#include <random>
#include <vector>

#include "engine/filter_format.h"

std::string synthetic_filter(const std::string &path, std::uint64_t buckets) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return {};
    FilterHeader header{};
    for (int i = 0; i < 4; ++i)
        header.magic[i] = filter_format::magic[i];
    header.full_threshold = 4;
    header.bucket_capacity = 4;
    header.hash_type = 2;
    header.byte_order_mark = filter_format::byte_order_mark;
    header.capacity = 4 * buckets;
    header.second_counter = 4 * buckets;
    unsigned char bytes[64];
    encode_filter_header(header, bytes);
    std::fwrite(bytes, 1, sizeof bytes, file);
    std::mt19937_64 random(1);
    std::vector<unsigned char> chunk;
    for (std::uint64_t b = 0; b < buckets; ++b) {
        std::uint64_t entries[4] = {random(), random(), random(), random()};
        unsigned char packed[16];
        pack_bucket(entries, 4, packed);
        chunk.insert(chunk.end(), packed, packed + 16);
        // 65536 buckets fill a chunk to 1 MiB. The second condition writes the shorter chunk left
        // at the end, which would otherwise be lost.
        if (chunk.size() >= (1u << 20) || b + 1 == buckets) {
            std::fwrite(chunk.data(), 1, chunk.size(), file);
            chunk.clear();
        }
    }
    std::fclose(file);
    return path;
}

