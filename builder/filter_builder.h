// Building binary filter files: entries read from a stream (or given one by one), sorted in
// runs that spill to scratch files beside the output when the build's memory would not hold
// them, placed in the bucket table on several threads, and written to a new file that takes
// the output's place at the end. The file is the same, byte for byte, whatever the memory and
// the number of threads. A library piece of the tool so that tests and fuzzers drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class FilterInput { plain, nt, md4 };

// Called now and then, on the thread that called the builder, with a phase name, the work
// done and the total (0 when unknown).
using FilterProgress = std::function<void(const char *phase, std::uint64_t done,
                                          std::uint64_t total)>;

struct FilterBuildOptions {
    unsigned hash_type = 2;
    unsigned bucket_capacity = 4;
    int full_threshold = -1;   // -1: the bucket capacity
    std::uint64_t memory = 0;  // bytes for the build beyond the table itself; 0: the default
    unsigned threads = 0;      // 0: every core
    // Digest lines whose count (1 for a line without one) is below this are left out.
    std::uint64_t min_count = 0;
    // Tests: the entries a thread holds before it spills them as a run (0: as the memory
    // allows), so that small inputs spill too.
    std::size_t run_entries = 0;
    // Tests: the size of the input's chunks (0: 4 MiB), so that small inputs come in many
    // chunks, read on every thread into runs that the merge must bring together.
    std::size_t chunk_bytes = 0;
};

// Memory a build takes when none is asked for: half of the machine's.
std::uint64_t default_build_memory();

struct FilterBuildReport {
    std::uint64_t lines = 0;        // lines read
    std::uint64_t entries = 0;      // distinct entries stored
    std::uint64_t duplicates = 0;   // entries dropped as repeats
    std::uint64_t below_min_count = 0;  // digest lines left out for their count
    std::uint64_t buckets = 0;
    std::uint64_t capacity = 0;     // the header's capacity: 4 x buckets
    std::uint64_t file_size = 0;
    std::uint64_t spilled_runs = 0; // sorted runs that went to scratch files
    unsigned resizes = 0;           // times the table had to grow before every entry fitted
    unsigned threads = 0;           // threads used
    double fill = 0;                // entries / capacity
    double false_positive_rate = 0; // expected, for a random password not in the filter
};

class FilterBuilder {
public:
    explicit FilterBuilder(const FilterBuildOptions &options);
    ~FilterBuilder();
    FilterBuilder(const FilterBuilder &) = delete;
    FilterBuilder &operator=(const FilterBuilder &) = delete;

    // Makes the new file for `path` at once (the output is only replaced by finish()), so that
    // a folder that cannot take it fails before any input is read; checks the options.
    bool create(const std::string &path, std::string &error);
    // Or builds the file's bytes in memory (image() after finish()), writing no file; runs that
    // spill go to a scratch file in `scratch_folder` (with its separator; empty: the current
    // folder). For fuzzing, where writing and replacing a file would be most of each small build.
    bool create_in_memory(const std::string &scratch_folder, std::string &error);
    // Adds one digest.
    bool add_digest(const unsigned char digest[16], std::string &error);
    // Adds every line of `stream`, on the build's threads: passwords (hashed by the hash type)
    // or digest lines. Empty lines are skipped. A bad line stops it, with its line number in
    // `error` (never its text); so do a read error and a lack of memory.
    bool read(std::FILE *stream, FilterInput input, std::string &error,
              const FilterProgress &progress = {});
    // Places every entry, writes the file and puts it in the output's place. On failure the
    // output is as it was and nothing is left beside it.
    bool finish(FilterBuildReport &report, std::string &error, const FilterProgress &progress = {});
    // The bytes finish() built for create_in_memory(); empty otherwise.
    const std::vector<unsigned char> &image() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Builds `path` from `count` digests given at once (small builds: tests, fuzzing).
bool build_filter(const std::string &path, const unsigned char (*digests)[16], std::size_t count,
                  const FilterBuildOptions &options, FilterBuildReport &report, std::string &error);
// The same into memory: `image` receives the bytes the file would hold (see create_in_memory).
bool build_filter_image(const std::string &scratch_folder, const unsigned char (*digests)[16],
                        std::size_t count, const FilterBuildOptions &options,
                        FilterBuildReport &report, std::vector<unsigned char> &image,
                        std::string &error);
