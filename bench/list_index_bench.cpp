// The list index on a word list of 1,000,000 lines (passwords of the benchmark corpus, as a
// list of common passwords would hold them): building the index of a word list and of a deny
// list, and whole checks with the built-in policy (match_length 4, and 3) searching the list
// through its index, the same through a holder's cache with and without lists, with the
// literal line-by-line check for comparison. Counters:
// bytes_per_line (memory held per line read), peak_per_line (the build's peak), distinct.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/corpus.h"
#include "engine/check.h"
#include "engine/list_index.h"
#include "engine/list_index_cache.h"
#include "engine/params.h"

namespace {

constexpr std::size_t list_lines = 1000000;

// The list, written once per run; its passwords come from another seed than the checked ones.
const std::string &word_list() {
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        std::string file = std::string(dir != nullptr ? dir : "/tmp") + "/tolvanic-bench-list-" +
                           std::to_string(::getpid());
        std::ofstream out(file, std::ios::binary);
        for (const std::string &line : bench_corpus::passwords(list_lines, 7))
            out << line << '\n';
        out.close();
        // An index of a file changed less than settle_seconds ago is rebuilt at every check.
        std::this_thread::sleep_for(std::chrono::seconds(ListIndexOptions{}.settle_seconds) +
                                    std::chrono::milliseconds(100));
        std::atexit([] { std::remove(word_list().c_str()); });
        return file;
    }();
    return path;
}

const std::vector<std::string> &checked() {
    static const std::vector<std::string> passwords = bench_corpus::passwords(4096);
    return passwords;
}

void report(benchmark::State &state, const ListIndex *index) {
    const ListIndexFigures f = list_index_figures(index);
    const double lines = static_cast<double>(f.lines > 0 ? f.lines : 1);
    state.counters["bytes_per_line"] = static_cast<double>(f.memory) / lines;
    state.counters["peak_per_line"] = static_cast<double>(f.build_peak) / lines;
    state.counters["distinct"] = static_cast<double>(f.distinct);
    if (f.state != ListIndexState::ready)
        state.SkipWithError("the index is not ready");
}

void build(benchmark::State &state, ListKind kind) {
    const std::string &path = word_list();
    ListIndexFigures last;
    for (auto _ : state) {
        ListIndexHandle index(build_list_index(kind, path.c_str()));
        benchmark::DoNotOptimize(index.get());
        state.PauseTiming();
        report(state, index.get());
        index.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list_lines));
}

void build_word_list_index(benchmark::State &state) { build(state, ListKind::word_list); }
BENCHMARK(build_word_list_index)->Unit(benchmark::kMillisecond)->Iterations(5);

void build_deny_list_index(benchmark::State &state) { build(state, ListKind::deny_list); }
BENCHMARK(build_deny_list_index)->Unit(benchmark::kMillisecond)->Iterations(5);

// Whole checks, the list looked at (opened and stamped) before each as a holder does.
void check_indexed(benchmark::State &state) {
    const std::string &path = word_list();
    PolicyParams params;
    reset_params(&params);
    QualityParams q = params.quality;
    q.match_length = static_cast<int>(state.range(0));
    q.wordlist = const_cast<char *>(path.c_str());
    ListIndexHandle index(build_list_index(ListKind::word_list, path.c_str()));
    report(state, index.get());
    const ListIndexes lists{index.get(), nullptr};
    const auto &passwords = checked();
    std::size_t k = 0, refused = 0;
    for (auto _ : state) {
        if (!list_index_is_current(index.get(), ListKind::word_list, path.c_str()))
            index.reset(build_list_index(ListKind::word_list, path.c_str()));
        const char *reason =
            check_quality_indexed(&q, &lists, passwords[k].c_str(), nullptr, nullptr);
        refused += reason != nullptr;
        benchmark::DoNotOptimize(reason);
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["refused"] =
        static_cast<double>(refused) / static_cast<double>(state.iterations());
}
BENCHMARK(check_indexed)->Arg(4)->Arg(3)->Unit(benchmark::kMicrosecond);

// Whole checks as the tool and Renew Credential make them, through a ListIndexCache: with no
// list (0), and with the word list and the same file as a deny list, both read before the
// first timed check (1). The difference is what the lists add to a check once they are read;
// their files are looked at once a second.
void check_cached(benchmark::State &state) {
    const std::string &path = word_list();
    PolicyParams params;
    reset_params(&params);
    QualityParams q = params.quality;
    if (state.range(0) != 0) {
        q.wordlist = const_cast<char *>(path.c_str());
        q.denylist = const_cast<char *>(path.c_str());
    }
    ListIndexCache cache;
    const ListIndexes lists = cache.refresh(&q);
    if (state.range(0) != 0)
        report(state, lists.word_list);
    const auto &passwords = checked();
    std::size_t k = 0, refused = 0;
    for (auto _ : state) {
        const char *reason = cache.check_quality(&q, passwords[k].c_str(), nullptr, nullptr);
        refused += reason != nullptr;
        benchmark::DoNotOptimize(reason);
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["refused"] =
        static_cast<double>(refused) / static_cast<double>(state.iterations());
}
BENCHMARK(check_cached)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same checks reading every line, for comparison.
void check_literal(benchmark::State &state) {
    const std::string &path = word_list();
    PolicyParams params;
    reset_params(&params);
    QualityParams q = params.quality;
    q.wordlist = const_cast<char *>(path.c_str());
    const auto &passwords = checked();
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(check_quality(&q, passwords[k].c_str(), nullptr, nullptr));
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(check_literal)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
