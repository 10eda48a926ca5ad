// The filter lookup on fuzzed files: any header and bucket bytes, behind a length that may be
// made to match the header. The answer is the literal lookup's, the same on a second lookup,
// and -1 whenever the header or the length breaks a rule or the buckets were never written.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/filter.h"
#include "fuzz/literal_filter.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::le64;
using fuzz::header_and_length_valid;
using fuzz::LiteralFilter;

void put_le64(std::string &bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

}  // namespace

// Input: a flag byte, the password up to a NUL, then the file. Flag bits: 1 the capacity is
// set from the file's length, 2 the magic and byte-order mark are made right, 4 the threshold,
// capacity and hash type are brought into their ranges, 8 the counters are made equal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned char flags = data[0];
    const auto fields = fuzz::split_fields(data + 1, size - 1, 2);
    const std::string password = fields[0];
    std::string file = fields.size() > 1 ? fields[1] : std::string();
    if (file.size() >= 64) {
        if ((flags & 1) != 0 && file.size() >= 80) {
            file.resize(64 + (file.size() - 64) / 16 * 16);
            put_le64(file, 24, (file.size() - 64) / 4);
        }
        if ((flags & 2) != 0) {
            std::memcpy(file.data(), "TVK0", 4);
            put_le64(file, 8, 0x0807060504030201u);
        }
        if ((flags & 4) != 0) {
            file[5] = static_cast<char>(2 + static_cast<unsigned char>(file[5]) % 3);
            file[4] = static_cast<char>(static_cast<unsigned char>(file[4]) % (static_cast<unsigned char>(file[5]) + 1));
            file[6] = static_cast<char>(1 + static_cast<unsigned char>(file[6]) % 2);
        }
        if ((flags & 8) != 0)
            put_le64(file, 40, le64(file, 32));
    }
    fuzz::write_file("lookup.tvk", file);
    Exact exact(password);
    const int first = check_filter("lookup.tvk", exact.get());
    if (first != filter_found && first != filter_not_found && first != filter_failed)
        fuzz::fail("result %d", first);
    const bool valid = header_and_length_valid(file) && fuzz::written_in_full(file);
    if (!valid && first != filter_failed)
        fuzz::fail("a file that breaks the header rules answered %d", first);
    if (valid) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file[at]); };
        const LiteralFilter literal{file, le64(file, 24) / 4, byte(4), byte(5)};
        const int expected = literal.lookup(byte(6), exact.get());
        if (first != expected)
            fuzz::fail("check_filter answered %d, the lookup written out %d", first, expected);
    }
    const int second = check_filter("lookup.tvk", exact.get());
    if (second != first)
        fuzz::fail("a second lookup answered %d after %d", second, first);
    return 0;
}
