// check_quality throughput on the password corpus, with the built-in policy.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/common/corpus.h"
#include "engine/check.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/substring_search.h"

namespace {

// Built on the first call and kept for the whole run, so the returned reference stays valid. Each
// benchmark fetches it before its loop, which keeps generation out of the timing.
const std::vector<std::string> &corpus() {
    static const std::vector<std::string> passwords = bench_corpus::passwords(4096);
    return passwords;
}

QualityParams defaults() {
    PolicyParams params;
    reset_params(&params);
    return params.quality;
}

void check_quality_defaults(benchmark::State &state) {
    const QualityParams params = defaults();
    const auto &passwords = corpus();
    std::size_t k = 0, accepted = 0;
    for (auto _ : state) {
        const char *reason = check_quality(&params, passwords[k].c_str(), nullptr, nullptr);
        // A null reason means the password was accepted; the comparison adds 1 for it and 0 for a
        // refusal.
        accepted += reason == nullptr;
        benchmark::DoNotOptimize(reason);
        // Wraps from 4095 to 0 with a comparison, which spares the timed loop a division.
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["accepted"] = benchmark::Counter(
        static_cast<double>(accepted) / static_cast<double>(state.iterations()));
}
BENCHMARK(check_quality_defaults);

// With an old password and an account, as a password change would pass them.
void check_quality_with_account(benchmark::State &state) {
    const QualityParams params = defaults();
    const auto &passwords = corpus();
    const AccountInfo account{"SERVER\\jennifer", "Jennifer Smith", "Accounting"};
    std::size_t k = 0;
    for (auto _ : state) {
        // The old password lies seven places ahead. The corpus cycles through six kinds, so k = 0,
        // a word_with_digits, is paired with number 7, a look_alike. The remainder handles the
        // end: k = 4089 takes number 0.
        const std::string &old = passwords[(k + 7) % passwords.size()];
        benchmark::DoNotOptimize(
            check_quality(&params, passwords[k].c_str(), old.c_str(), &account));
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(check_quality_with_account);

// Substring searches of short words, as the dictionary makes thousands of them per password:
// mostly words the password does not contain, some that it does.
void is_based_on_word(benchmark::State &state) {
    const QualityParams params = defaults();
    const auto &passwords = corpus();
    std::vector<std::string> normalized;
    for (std::size_t k = 0; k < 1000; ++k) {
        normalized.push_back(passwords[k]);
        // Normalizes in place, source and destination being the same buffer. The search later
        // receives c_str() and no length.
        normalize_text(normalized.back().data(), normalized.back().c_str());
    }
    std::vector<std::string> words = {"dragon", "summer", "bakery", "qwerty", "monkey", "pass"};
    std::uint64_t seed = 99;
    while (words.size() < 256) {
        std::string word;
        // Lengths run from 4 to 6: the starting seed gives 99 >> 7 = 0, so the first generated
        // word has 4 letters.
        const std::size_t length = 4 + (seed >> 7) % 3;
        for (std::size_t k = 0; k < length; ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The letter is taken from the upper bits because the low bits of such a generator
            // modulo 2^64 repeat after short periods.
            word += static_cast<char>('a' + (seed >> 33) % 26);
        }
        words.push_back(word);
    }
    for (std::string &word : words)
        normalize_text(word.data(), word.c_str());
    std::size_t k = 0, w = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(is_based_on(&params, words[w].c_str(), normalized[k].c_str(),
                                             passwords[k].c_str(), SearchMode::word, false));
        // All 256 words are tried on one password before k moves on, so a full pass over the 1000
        // passwords takes 256,000 iterations.
        if (++w == words.size()) {
            w = 0;
            k = k + 1 == normalized.size() ? 0 : k + 1;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(is_based_on_word);

void is_simple_corpus(benchmark::State &state) {
    const QualityParams params = defaults();
    const auto &passwords = corpus();
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(is_simple(&params, passwords[k].c_str(), -1, 0));
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(is_simple_corpus);

}  // namespace

BENCHMARK_MAIN();
