// Binary filter lookups: check_filter per password and the held file, warm and cold page cache,
// on the filter named by TOLVANIC_FILTER (bench/filter_scale.sh builds one of 100 million
// entries) or on a synthetic file of random full buckets made here. Also the pieces: hashing and unpacking.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/common/synthetic_filter.h"
#include "engine/filter.h"
#include "engine/filter_format.h"
#include "engine/filter_reader.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const std::string &filter_path() {
    static const std::string path = [] {
        const char *named = std::getenv("TOLVANIC_FILTER");
        return named != nullptr ? std::string(named) : synthetic_filter(std::string(TOLVANIC_BINARY_DIR) + "/filter_bench.tvk", 1u << 20);
    }();
    return path;
}

// Passwords that are not in the filter, different on every iteration.
std::string password(std::uint64_t k) { return "absent password " + std::to_string(k); }

// Drops the file's pages from the page cache, so that every read goes to the disk.
void evict_from_cache(const std::string &path) {
#ifndef _WIN32
    int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
#else
    (void)path;
#endif
}

// Reads the whole file once, so that its pages are in the page cache.
void load_into_cache(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return;
    std::vector<char> buffer(1 << 20);
    while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
    }
    std::fclose(file);
}

void check_filter_warm(benchmark::State &state) {
    const std::string &path = filter_path();
    load_into_cache(path);
    std::uint64_t k = 0, failed = 0;
    for (auto _ : state) {
        int result = check_filter(path.c_str(), password(k++).c_str());
        failed += result == filter_failed;
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.counters["failed"] = double(failed);
}
BENCHMARK(check_filter_warm)->UseRealTime();

// Cold: the whole file leaves the page cache before each batch of 64 lookups, so the pages a
// lookup needs (header, its buckets, the test string's bucket) come from the disk.
void check_filter_cold(benchmark::State &state) {
    const std::string &path = filter_path();
    std::uint64_t k = std::uint64_t(1) << 40, failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        evict_from_cache(path);
        state.ResumeTiming();
        for (int i = 0; i < 64; ++i) {
            int result = check_filter(path.c_str(), password(k++).c_str());
            failed += result == filter_failed;
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 64);
    state.counters["failed"] = double(failed);
}
BENCHMARK(check_filter_cold)->Iterations(200)->UseRealTime();

// The same lookups through the file held open (engine/filter_reader.h), as `filter lookup`,
// `check` and the filter package make them: the path looked at once a second.
void held_filter_warm(benchmark::State &state) {
    const std::string &path = filter_path();
    load_into_cache(path);
    HeldFilter held;
    std::uint64_t k = 0, failed = 0;
    for (auto _ : state) {
        int result = held.check(path.c_str(), password(k++).c_str());
        failed += result == filter_failed;
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.counters["failed"] = double(failed);
}
BENCHMARK(held_filter_warm)->UseRealTime();

// Cold: the file let go and out of the page cache before each batch of 64 lookups.
void held_filter_cold(benchmark::State &state) {
    const std::string &path = filter_path();
    HeldFilter held;
    std::uint64_t k = std::uint64_t(1) << 41, failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        held.release();
        evict_from_cache(path);
        state.ResumeTiming();
        for (int i = 0; i < 64; ++i) {
            int result = held.check(path.c_str(), password(k++).c_str());
            failed += result == filter_failed;
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 64);
    state.counters["failed"] = double(failed);
}
BENCHMARK(held_filter_cold)->Iterations(200)->UseRealTime();

// Digests in batches of 256 (as the audit looks its accounts up), against one at a time.
void held_digests(benchmark::State &state) {
    const std::string &path = filter_path();
    load_into_cache(path);
    FilterReader reader;
    if (reader.open(path.c_str()) != FilterFault::none) {
        state.SkipWithError("the filter cannot be opened");
        return;
    }
    const bool batched = state.range(0) != 0;
    std::mt19937_64 random(3);
    constexpr std::size_t batch = 256;
    unsigned char digests[batch][16];
    int results[batch];
    std::uint64_t failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto &digest : digests)
            for (int i = 0; i < 16; i += 8) {
                const std::uint64_t r = random();
                std::memcpy(digest + i, &r, 8);
            }
        state.ResumeTiming();
        if (batched) {
            reader.lookup_digests(digests, batch, results);
        } else {
            for (std::size_t i = 0; i < batch; ++i)
                results[i] = reader.lookup_digest(digests[i]);
        }
        for (int result : results)
            failed += result == filter_failed;
        benchmark::DoNotOptimize(results);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(batch));
    state.counters["failed"] = double(failed);
}
BENCHMARK(held_digests)->ArgName("batched")->Arg(0)->Arg(1)->UseRealTime();

void digest_of_password(benchmark::State &state) {
    const unsigned type = unsigned(state.range(0));
    unsigned char digest[16];
    for (auto _ : state) {
        password_digest(type, "correct horse battery staple", digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(digest_of_password)->Arg(1)->Arg(2);

void unpack_random_buckets(benchmark::State &state) {
    std::mt19937_64 random(2);
    std::vector<unsigned char> buckets(16 * 4096);
    for (std::size_t b = 0; b < 4096; ++b) {
        std::uint64_t entries[4] = {random(), random(), random(), random()};
        pack_bucket(entries, int(1 + b % 4), &buckets[16 * b]);
    }
    std::size_t b = 0;
    std::uint64_t entries[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(unpack_bucket(&buckets[16 * b], entries));
        b = (b + 1) & 4095;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(unpack_random_buckets);

}  // namespace

BENCHMARK_MAIN();
