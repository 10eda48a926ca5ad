// tolvanic check end to end: 100,000 corpus passwords through standard input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/common/corpus.h"

namespace {

constexpr std::size_t lines = 100000;

const std::string &input_file() {
    static const std::string path = [] {
        const std::string file = std::string(TOLVANIC_BINARY_DIR) + "/check_tool_bench_input.txt";
        // The stream is closed when the lambda returns, so the whole file is written out before
        // the tool first reads it.
        std::ofstream out(file, std::ios::binary);
        for (const std::string &password : bench_corpus::passwords(lines))
            out << password << '\n';
        return file;
    }();
    return path;
}

void tool_check_100k_lines(benchmark::State &state) {
    const std::string command = std::string("\"") + TOLVANIC_BINARY_DIR +
                                "/tools/tolvanic\" check --defaults < \"" + input_file() +
                                "\" > /dev/null";
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        // The exit code sits above the low 8 bits of the status: 256 is exit code 1 and passes,
        // 512 is exit code 2 and stops the benchmark. A status of -1 means no child process was
        // started.
        if (status == -1 || (status >> 8) > 1) {
            state.SkipWithError("the tool failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
}
// Real time is needed because the work happens in a child process, outside this process's own CPU
// time.
BENCHMARK(tool_check_100k_lines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
