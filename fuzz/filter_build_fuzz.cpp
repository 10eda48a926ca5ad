// Filters built by the tool's builder from fuzzed sets of passwords, with every hash type,
// bucket capacity and threshold: the lookup finds every member, and answers as the literal
// lookup does for members and others.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/filter.h"
#include "engine/filter_format.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/literal_filter.h"
#include "builder/filter_builder.h"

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
    // Several threads one run in four (starting them is most of such a run's time); the
    // least memory the tool allows, so that no run reserves half of the machine's.
    options.threads = 1 + (data[0] >> 5 & 3) / 3 * 3;
    // Room for the entries of one run, not for a large build's (clearing and giving back its
    // memory would be most of a run); one set in four spilled in runs of a few entries and
    // merged back: the file must be the same.
    options.memory = std::uint64_t(16) << 20;
    options.run_entries = members.size() % 4 == 3 ? 16 : 1024;
    FilterBuildReport report;
    std::string error;
    static_assert(sizeof(std::array<unsigned char, 16>) == 16);
    if (!build_filter("built.tvk", reinterpret_cast<const unsigned char (*)[16]>(digests.data()),
                      digests.size(), options, report, error))
        fuzz::fail("the builder failed: %s", error.c_str());
    std::string file;
    if (std::FILE *built = std::fopen("built.tvk", "rb")) {
        char chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, built)) > 0)
            file.append(chunk, got);
        std::fclose(built);
    }
    if (!fuzz::header_and_length_valid(file))
        fuzz::fail("the builder wrote a file that breaks the header rules");
    const fuzz::LiteralFilter literal{file, fuzz::le64(file, 24) / 4,
                                      static_cast<unsigned char>(file[4]),
                                      static_cast<unsigned char>(file[5])};
    // The file opened once for the members (a lookup by name opens it each time, which would
    // be most of a run), and by name for the outsider below.
    FilterFile opened;
    if (open_filter("built.tvk", &opened) != FilterFault::none)
        fuzz::fail("the built filter does not open");
    for (const std::string &member : members) {
        Exact exact(member);
        if (literal.lookup(options.hash_type, exact.get()) != filter_found)
            fuzz::fail("the literal lookup misses member \"%s\"", member.c_str());
        const int found = filter_lookup(opened, exact.get());
        if (found != filter_found)
            fuzz::fail("member \"%s\" answered %d (hash %u, capacity %u, threshold %d)",
                       member.c_str(), found, options.hash_type, options.bucket_capacity,
                       options.full_threshold);
    }
    close_filter(&opened);
    Exact outsider(text + "\x01outsider");
    const int other = check_filter("built.tvk", outsider.get());
    if (other != filter_not_found && other != filter_found)
        fuzz::fail("a non-member answered %d", other);
    if (other != literal.lookup(options.hash_type, outsider.get()))
        fuzz::fail("a non-member answered %d, the literal lookup otherwise", other);
    return 0;
}
