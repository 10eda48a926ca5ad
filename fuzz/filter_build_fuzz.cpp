// Filters built by the tool's builder from fuzzed sets of passwords, with every hash type,
// bucket capacity and threshold: the lookup finds every member, and answers as the literal
// lookup does for members and others; the file written is the same, byte for byte, as the same
// set built with the other number of threads and the other run size.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/filter.h"
#include "engine/filter_format.h"
#include "engine/filter_lookup.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/literal_filter.h"
#include "builder/filter_builder.h"

namespace {

std::string read_whole(const char *path) {
    std::string bytes;
    if (std::FILE *file = std::fopen(path, "rb")) {
        char chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, got);
        std::fclose(file);
    }
    return bytes;
}

}  // namespace

// Input: an option byte (hash type, bucket capacity, threshold), then the members, one a line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    FilterBuildOptions options;
    options.hash_type = 1 + (data[0] & 1);
    options.bucket_capacity = 2 + (data[0] >> 1 & 3) % 3;
    options.full_threshold = (data[0] & 0x80) != 0 ? static_cast<int>(data[0] >> 3 & 3) % static_cast<int>(options.bucket_capacity + 1) : -1;

    const std::string text = fuzz::c_text(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    std::vector<std::string> members;
    for (std::size_t start = 0; start < text.size() && members.size() < 512;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        members.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::array<unsigned char, 16>> digests(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        if (!password_digest(options.hash_type, members[i].c_str(), digests[i].data()))
            fuzz::fail("cannot hash a member");
    const auto *digest_array = reinterpret_cast<const unsigned char (*)[16]>(digests.data());
    static_assert(sizeof(std::array<unsigned char, 16>) == 16);
    // Several threads one run in four (starting them is most of such a run's time); the
    // least memory the tool allows, so that no run reserves half of the machine's.
    options.threads = 1 + (data[0] >> 5 & 3) / 3 * 3;
    // Room for the entries of one run, not for a large build's (clearing and giving back its
    // memory would be most of a run); one set in four spilled in runs of a few entries and
    // merged back: the file must be the same.
    options.memory = std::uint64_t(16) << 20;
    options.run_entries = members.size() % 4 == 3 ? 4 : 1024;

    // Built in memory: writing, flushing and replacing a file at every run would cost more than
    // the build. One run in 64 (the first among them, so that an input run again alone is
    // compared) also writes the file, below.
    FilterBuildReport report;
    std::string error;
    std::vector<unsigned char> built;
    if (!build_filter_image("", digest_array, digests.size(), options, report, built, error))
        fuzz::fail("the builder failed: %s", error.c_str());
    const std::string file(built.begin(), built.end());
    if (!fuzz::header_and_length_valid(file))
        fuzz::fail("the builder wrote a file that breaks the header rules");
    const fuzz::LiteralFilter literal{file, fuzz::le64(file, 24) / 4,
                                      static_cast<unsigned char>(file[4]),
                                      static_cast<unsigned char>(file[5])};
    // The engine's lookup steps over the bytes held, as a filter held in memory is read.
    FilterHeader header;
    decode_filter_header(built.data(), &header);
    if (validate_filter_header(header) != FilterFault::none)
        fuzz::fail("the engine refuses the header the builder wrote");
    const std::size_t probe = unwritten_probe_bytes(header);
    if (!fuzz::written_in_full(file) ||
        check_written_buckets(header, built.data() + filter_format::header_size,
                              built.data() + built.size() - probe, probe) != FilterFault::none)
        fuzz::fail("the built filter looks as if its buckets were never written");
    const std::uint64_t buckets = header.capacity / 4;
    auto read_bucket = [&](std::uint64_t bucket, std::uint64_t fingerprint) {
        if (bucket >= buckets)
            return BucketRead::failed;
        return judge_bucket(built.data() + filter_format::header_size + filter_format::bucket_size * bucket,
                            header, fingerprint);
    };
    auto engine_lookup = [&](const unsigned char digest[16]) {
        return filter_lookup_steps(header, buckets, filter_index_value(digest),
                                   filter_fingerprint(digest), read_bucket);
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (literal.lookup_digest(options.hash_type, digests[i].data()) != filter_found)
            fuzz::fail("the literal lookup misses member \"%s\"", members[i].c_str());
        const int found = engine_lookup(digests[i].data());
        if (found != filter_found)
            fuzz::fail("member \"%s\" answered %d (hash %u, capacity %u, threshold %d)",
                       members[i].c_str(), found, options.hash_type, options.bucket_capacity,
                       options.full_threshold);
    }
    const std::string outsider = text + "\x01outsider";
    unsigned char outsider_digest[16];
    password_digest(options.hash_type, outsider.c_str(), outsider_digest);
    const int expected = literal.lookup_digest(options.hash_type, outsider_digest);
    const int other = engine_lookup(outsider_digest);
    if (other != filter_not_found && other != filter_found)
        fuzz::fail("a non-member answered %d", other);
    if (other != expected)
        fuzz::fail("a non-member answered %d, the literal lookup otherwise", other);

    static unsigned long runs = 0;
    if (runs++ % 64 != 0)
        return 0;
    // The file, built with the other number of threads and the other run size: the same bytes.
    // Its members and the outsider are looked up by name, as the tool looks them up.
    FilterBuildOptions written = options;
    written.threads = options.threads == 1 ? 4 : 1;
    written.run_entries = options.run_entries == 4 ? 1024 : 4;
    if (!build_filter("built.tvk", digest_array, digests.size(), written, report, error))
        fuzz::fail("the builder failed: %s", error.c_str());
    if (read_whole("built.tvk") != file)
        fuzz::fail("the file built with %u threads and runs of %zu entries differs from the one "
                   "built with %u and %zu", written.threads, written.run_entries, options.threads,
                   options.run_entries);
    // The file opened once for the members (a lookup by name opens it each time).
    FilterFile opened;
    if (open_filter("built.tvk", &opened) != FilterFault::none)
        fuzz::fail("the built filter does not open");
    for (const std::string &member : members) {
        Exact exact(member);
        const int found = filter_lookup(opened, exact.get());
        if (found != filter_found)
            fuzz::fail("member \"%s\" answered %d in the file", member.c_str(), found);
    }
    close_filter(&opened);
    Exact exact_outsider(outsider);
    if (check_filter("built.tvk", exact_outsider.get()) != expected)
        fuzz::fail("a non-member answered %d in the file, the literal lookup otherwise",
                   check_filter("built.tvk", exact_outsider.get()));
    return 0;
}
