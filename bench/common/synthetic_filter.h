// A filter file for the benchmarks, made without the builder.
#pragma once

#include <cstdint>
#include <string>

// Writes a filter of `buckets` full 4-entry buckets of random fingerprints at `path`; the
// path, or an empty text when it could not be written.
std::string synthetic_filter(const std::string &path, std::uint64_t buckets);
