// The speed tricks of the filter builder, each against the plain way it replaces, so that a
// trick stays only while it pays: the SSE2 hex decoding of digest lines, the in-place radix
// sort of runs, the tree of losers that merges them, the huge-page hint and the prefetching on
// the table's random accesses, the worker pool's looking before it sleeps, and the file
// written past the system's cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "fileio/replace.h"
#include "builder/entry_runs.h"
#include "builder/entry_sort.h"
#include "builder/hex_digest.h"
#include "builder/parallel.h"

namespace {

std::vector<std::string> digest_lines(std::size_t count) {
    std::mt19937_64 random(7);
    std::vector<std::string> lines(count);
    char text[40];
    for (auto &line : lines) {
        // Writes 16 lower-case and then 16 upper-case digits, so the decoders meet both cases in
        // every line. The 32 digits and the terminating null fit into the 40 bytes.
        std::snprintf(text, sizeof text, "%016llx%016llX", (unsigned long long)random(),
                      (unsigned long long)random());
        line = text;
    }
    return lines;
}

// The plain way: a table lookup per digit.
bool decode_hex32_table(const char *text, unsigned char digest[16]) {
    // Built once, on the first call: 256 entries, so that any byte is a valid index, with -1 for
    // whatever is not a hex digit.
    static const auto table = [] {
        std::vector<signed char> values(256, -1);
        for (int i = 0; i < 10; ++i)
            values['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i)
            values['a' + i] = values['A' + i] = static_cast<signed char>(10 + i);
        return values;
    }();
    int invalid = 0;
    for (int i = 0; i < 16; ++i) {
        const int high = table[static_cast<unsigned char>(text[2 * i])];
        const int low = table[static_cast<unsigned char>(text[2 * i + 1])];
        // Valid digits are 0 to 15 and leave the sign bit clear. A single -1 sets it for good, so
        // one test after the loop covers all 32 characters.
        invalid |= high | low;
        // For "4f", high is 4 and low is 15, giving 4 * 16 + 15 = 79. The digest is filled even
        // when the text turns out to be invalid, so callers must look at the result.
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return invalid >= 0;
}

// The decoder is a template argument, so each instantiation calls its function directly instead of
// through a run-time pointer.
template <bool (*decode)(const char *, unsigned char *)>
void hex_decoding(benchmark::State &state) {
    const auto lines = digest_lines(4096);
    unsigned char digest[16];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode(lines[i].data(), digest));
        benchmark::DoNotOptimize(digest);
        // The mask wraps 4095 to 0 and works because the number of lines is a power of two.
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(hex_decoding<decode_hex32>)->Name("hex_decoding/sse2_where_built");
BENCHMARK(hex_decoding<decode_hex32_table>)->Name("hex_decoding/table");

std::vector<FilterEntry> random_entries(std::size_t count) {
    std::mt19937_64 random(9);
    std::vector<FilterEntry> entries(count);
    for (auto &entry : entries) {
        entry.index_value = std::uint32_t(random());
        entry.fingerprint = random();
    }
    return entries;
}

void run_sorting(benchmark::State &state, bool radix) {
    const auto original = random_entries(std::size_t(state.range(0)));
    std::vector<FilterEntry> entries;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round needs the unsorted entries again, since the previous one left them in order.
        // The copy is made while the timer is paused.
        entries = original;
        state.ResumeTiming();
        if (radix) {
            // sort_unique also removes duplicates, so the other branch adds std::unique to do the
            // same work.
            benchmark::DoNotOptimize(sort_unique(entries.data(), entries.size()));
        } else {
            std::sort(entries.begin(), entries.end(), entry_less);
            // std::unique compares neighbours, so it must follow the sort.
            benchmark::DoNotOptimize(std::unique(entries.begin(), entries.end(), entry_equal));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
void sorting_radix(benchmark::State &state) { run_sorting(state, true); }
void sorting_std(benchmark::State &state) { run_sorting(state, false); }
BENCHMARK(sorting_radix)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(sorting_std)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

// Read-modify-write of random 16-byte buckets of a 1 GiB table, as the walks do: with or
// without huge pages, with or without asking for the bucket a few steps ahead.
void table_steps(benchmark::State &state) {
    const bool huge = state.range(0) != 0, prefetch = state.range(1) != 0;
    const std::size_t buckets = std::size_t(1) << 26;
    // Aligned to 2 MiB, the usual huge page size on x86-64, so huge pages can cover the table from
    // its first byte. The 1 GiB size is a multiple of the alignment, as aligned_alloc expects.
    auto *table = static_cast<unsigned char *>(std::aligned_alloc(std::size_t(2) << 20, buckets * 16));
#ifdef __linux__
    // Must come before the memset, because the kernel chooses the page size when a page is first
    // touched. The plain case refuses huge pages explicitly, as the system may otherwise hand them
    // out by default.
    madvise(table, buckets * 16, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    // Touches every page now, so that page faults do not fall into the timed loop.
    std::memset(table, 1, buckets * 16);
    std::mt19937_64 random(3);
    std::vector<std::uint64_t> targets(1 << 16);
    for (auto &target : targets)
        target = random() % buckets;
    for (auto _ : state) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // The bound keeps the lookahead inside targets, so the last 8 steps run without a
            // prefetch. The argument 1 announces a write.
            if (prefetch && i + 8 < targets.size())
                __builtin_prefetch(table + targets[i + 8] * 16, 1);
            std::uint64_t *bucket = reinterpret_cast<std::uint64_t *>(table + targets[i] * 16);
            bucket[0] += bucket[1] ^ i;
        }
        // Makes the compiler treat the table's contents as used, so the writes cannot be optimized
        // away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * targets.size()));
    std::free(table);
}
BENCHMARK(table_steps)->ArgNames({"huge", "prefetch"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// Eight sorted runs of a million random entries each, as eight threads leave them, merged by
// the builder's tree of losers or by the plain heap of runs it replaces.
std::vector<std::vector<FilterEntry>> sorted_runs(std::size_t runs, std::size_t each) {
    std::vector<std::vector<FilterEntry>> result;
    for (std::size_t r = 0; r < runs; ++r) {
        std::mt19937_64 random(100 + r);
        std::vector<FilterEntry> run(each);
        for (auto &entry : run) {
            entry.index_value = std::uint32_t(random());
            entry.fingerprint = random();
        }
        run.resize(sort_unique(run.data(), run.size()));
        result.push_back(std::move(run));
    }
    return result;
}

// The plain way: a binary heap of the runs by their current entry.
std::uint64_t heap_merge(const std::vector<std::vector<FilterEntry>> &runs) {
    struct Cursor {
        const FilterEntry *at, *end;
    };
    std::vector<Cursor> heap;
    for (const auto &run : runs)
        if (!run.empty())
            heap.push_back({run.data(), run.data() + run.size()});
    auto above = [](const Cursor &a, const Cursor &b) { return entry_less(*b.at, *a.at); };
    std::make_heap(heap.begin(), heap.end(), above);
    std::uint64_t distinct = 0;
    FilterEntry last{};
    bool any = false;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), above);
        Cursor &cursor = heap.back();
        if (!any || !entry_equal(*cursor.at, last)) {
            last = *cursor.at;
            any = true;
            ++distinct;
        }
        if (++cursor.at == cursor.end)
            heap.pop_back();
        else
            std::push_heap(heap.begin(), heap.end(), above);
    }
    return distinct;
}

void merging(benchmark::State &state) {
    const bool tree = state.range(0) != 0;
    const auto runs = sorted_runs(8, 1 << 20);
    SpillFile spill(std::filesystem::temp_directory_path().string() + "/");
    EntryRuns entry_runs(spill);
    std::uint64_t total = 0;
    for (const auto &run : runs) {
        entry_runs.add_memory(run.data(), run.size());
        total += run.size();
    }
    for (auto _ : state) {
        std::uint64_t distinct = 0;
        if (tree) {
            std::string error;
            merge_runs(entry_runs, 0, std::uint64_t(1) << 32, 1024,
                       [&distinct](const FilterEntry &) { return ++distinct, true; }, error);
        } else {
            distinct = heap_merge(runs);
        }
        benchmark::DoNotOptimize(distinct);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * total));
}
BENCHMARK(merging)->ArgName("tree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The plain way of a pool: every thread sleeps between rounds and is woken for the next.
class SleepingPool {
public:
    explicit SleepingPool(unsigned threads) {
        for (unsigned t = 1; t < threads; ++t)
            workers_.emplace_back([this] {
                std::uint64_t seen = 0;
                for (;;) {
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        start_.wait(lock, [&] { return stop_ || round_ != seen; });
                        if (stop_)
                            return;
                        seen = round_;
                    }
                    work();
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (--busy_ == 0)
                        finished_.notify_one();
                }
            });
    }
    ~SleepingPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (auto &worker : workers_)
            worker.join();
    }
    void run(std::size_t count, const std::function<void(std::size_t)> &task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &task;
            count_ = count;
            next_ = 0;
            busy_ = workers_.size();
            ++round_;
        }
        start_.notify_all();
        work();
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return busy_ == 0; });
    }

private:
    void work() {
        for (std::size_t i; (i = next_.fetch_add(1)) < count_;)
            (*task_)(i);
    }
    std::mutex mutex_;
    std::condition_variable start_, finished_;
    const std::function<void(std::size_t)> *task_ = nullptr;
    std::size_t count_ = 0, busy_ = 0;
    std::atomic<std::size_t> next_{0};
    std::uint64_t round_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Rounds of 288 small tasks on eight threads, as the walks take them (a round's steps are a
// few microseconds of work per task).
template <typename Pool>
void pool_rounds(benchmark::State &state) {
    Pool pool(8);
    std::vector<std::uint64_t> sums(288 * 8);
    const std::function<void(std::size_t)> task = [&sums](std::size_t i) {
        std::uint64_t value = i;
        for (int k = 0; k < 2000; ++k)
            value = value * 6364136223846793005u + 1442695040888963407u;
        sums[i * 8] = value;
    };
    for (auto _ : state)
        pool.run(288, task);
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(pool_rounds<WorkerPool>)->Name("pool_rounds/looking_then_sleeping")->UseRealTime();
BENCHMARK(pool_rounds<SleepingPool>)->Name("pool_rounds/sleeping")->UseRealTime();

// A filter file of 256 MiB written and committed (so that it reached the disk), with write()
// or past the cache; in the folder of TMPDIR.
void file_writing(benchmark::State &state) {
    const bool uncached = state.range(0) != 0;
    const std::size_t size = std::size_t(256) << 20;
    auto *image = static_cast<unsigned char *>(std::aligned_alloc(4096, size));
    std::memset(image, 0x5A, size);
    const std::string path = (std::filesystem::temp_directory_path() / "tolvanic-bench-write.tvk").string();
    for (auto _ : state) {
        fileio::NewFile file;
        std::string error;
        bool ok = file.create(path, error);
        for (std::size_t done = 0; ok && done < size; done += std::size_t(64) << 20)
            ok = uncached ? file.write_uncached(image + done, std::size_t(64) << 20, error)
                          : file.write(image + done, std::size_t(64) << 20, error);
        if (!ok || !file.commit(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * size));
    std::free(image);
}
BENCHMARK(file_writing)->ArgName("uncached")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
