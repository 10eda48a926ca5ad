// Digest lines of breach lists and hash exports: 32 hexadecimal digits of an MD4 or NT digest,
// optionally followed by ":" and a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 32 hexadecimal digits (either case) into 16 bytes; false when any is not a digit.
bool decode_hex32(const char *text, unsigned char digest[16]);

// Parses "32 hex digits[:count]" (case ignored, a final CR allowed). On failure returns false
// and says why in `why`, naming the position but never the line's text.
// `count` (may be nullptr) receives the count, 1 when the line has none, the largest number
// when it is too large to hold.
bool parse_digest_line(const char *line, std::size_t length, unsigned char digest[16],
                       std::string &why, std::uint64_t *count = nullptr);
