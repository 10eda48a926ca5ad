// Reading policies: one option word, a typical policy file, a long one, and a nested chain.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/load.h"

namespace {

// The static local is filled on the first call and kept for the run. create_directories accepts a
// folder that already exists, so one left by an earlier run is used again.
std::filesystem::path bench_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / "tolvanic-load-bench";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned for loading. A file of the same name is overwritten.
std::string write(const std::string &name, const std::string &text) {
    auto path = bench_folder() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

const char *const typical =
    "# Password policy\nmin=disabled,24,11,8,7\nmax=127\npassphrase=3\nmatch=4\n"
    "similar=deny\nrandom=81\nwordlist=/usr/share/dict/words\nenforce=everyone\nretry=3\n";

void parse_words(benchmark::State &state) {
    const char *const words[] = {"min=disabled,24,11,8,7", "max=127", "random=81,only",
                                 "wordlist=/usr/share/dict/words", "noaudit"};
    // One record serves the whole run: after the first pass, each word is parsed over values that
    // are already set.
    PolicyParams params;
    reset_params(&params);
    for (auto _ : state) {
        for (const char *word : words) {
            char *reason = nullptr;
            benchmark::DoNotOptimize(parse_params(&params, &reason, word));
        }
    }
    free_params(&params);
    // The 5 is the number of entries in `words` and must change with it.
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(parse_words);

void load_file(benchmark::State &state, const std::string &path) {
    for (auto _ : state) {
        // A fresh record for each load keeps one pass from starting on the values of the last;
        // resetting and freeing it are part of the measured time.
        PolicyParams params;
        reset_params(&params);
        char *reason = nullptr;
        if (load_params(&params, &reason, path.c_str()) != 0)
            state.SkipWithError(reason != nullptr ? reason : "out of memory");
        std::free(reason);
        free_params(&params);
    }
}

void load_typical(benchmark::State &state) { load_file(state, write("typical.conf", typical)); }
BENCHMARK(load_typical);

void load_10000_lines(benchmark::State &state) {
    std::string text;
    // `typical` has 10 lines, the leading remark included, so 1000 copies make the 10,000 lines.
    for (int i = 0; i < 1000; ++i)
        text += typical;
    load_file(state, write("long.conf", text));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}
BENCHMARK(load_10000_lines);

void load_chain_of_100(benchmark::State &state) {
    // chain0 to chain98 each hold one "config=" line naming the next file, and chain99 holds the
    // typical policy, so loading chain0 goes through 100 files.
    for (int i = 0; i < 100; ++i)
        write("chain" + std::to_string(i),
              i < 99 ? "config=" + (bench_folder() / ("chain" + std::to_string(i + 1))).string() + "\n"
                     : std::string(typical));
    load_file(state, (bench_folder() / "chain0").string());
}
BENCHMARK(load_chain_of_100);

}  // namespace

BENCHMARK_MAIN();
