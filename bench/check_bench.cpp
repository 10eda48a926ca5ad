// check_quality throughput on the password corpus, with the built-in policy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/corpus.h"
#include "engine/check.h"
#include "engine/list_index.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/predictable.h"
#include "engine/recommended.h"
#include "engine/substring_search.h"

namespace {

// The corpus is built on the first call and shared by the benchmarks that follow. With the fixed
// default seed they time the same 4096 passwords in the same order in every run.
const std::vector<std::string> &corpus() {
    static const std::vector<std::string> passwords = bench_corpus::passwords(4096);
    return passwords;
}

// reset_params fills a whole PolicyParams, of which the quality part alone is handed back, by
// value.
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
        // A null reason means the password was accepted.
        accepted += reason == nullptr;
        benchmark::DoNotOptimize(reason);
        // Wraps from 4095 back to 0 by a comparison, which keeps a division out of the timed loop.
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    // The share of accepted passwords, from 0 to 1. If it moves between two runs, they timed a
    // different mix of outcomes and their speeds do not compare directly.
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
        // The old password is the entry 7 places on, wrapping at the end: k = 4090 takes entry
        // 4097 % 4096 = 1. It is thus never the same entry, and as the six kinds come in turn, it
        // is of another kind.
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
        // Source and destination are the same buffer, so this relies on normalize_text working in
        // place and never lengthening the text. The string's size is left as it was; later reads
        // go through c_str() and end at the first NUL.
        normalize_text(normalized.back().data(), normalized.back().c_str());
    }
    std::vector<std::string> words = {"dragon", "summer", "bakery", "qwerty", "monkey", "pass"};
    std::uint64_t seed = 99;
    while (words.size() < 256) {
        std::string word;
        // Lengths run from 4 to 6. The first word has 4 letters, as 99 >> 7 is 0.
        const std::size_t length = 4 + (seed >> 7) % 3;
        for (std::size_t k = 0; k < length; ++k) {
            // A linear congruential step modulo 2^64. Its low bits repeat after short periods, so
            // the letter is drawn from bit 33 upwards.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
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
        // All 256 words are tried on one password before the next is taken, so a pair comes back
        // only after 256 * 1000 searches.
        if (++w == words.size()) {
            w = 0;
            k = k + 1 == normalized.size() ? 0 : k + 1;
        }
    }
    // An item here is one search for one word, not one password.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(is_based_on_word);

// The recommended policy with its shipped list as the word list and as a deny list, both
// indexed as the tool, the filter package and Renew Credential hold them.
void check_quality_recommended_lists(benchmark::State &state) {
    const std::string list =
        std::string(TOLVANIC_SOURCE_DIR) + "/resources/common-passwords/tolvanic-common.txt";
    PolicyParams params;
    char *reason = nullptr;
    const std::string deny = "denylist=" + list;
    // The deny list is added to the parameters that recommended_params has already filled, so the
    // order of the two calls matters.
    if (recommended_params(&params, &reason, list.c_str()) != 0 ||
        parse_params(&params, &reason, deny.c_str()) != 0) {
        // The message may point into reason, so it is passed on before reason is freed.
        state.SkipWithError(reason != nullptr ? reason : "out of memory");
        std::free(reason);
        return;
    }
    // The handles own the indexes and `lists` only borrows their pointers, so they must outlive
    // the loop. Building them here keeps that work out of the timing.
    ListIndexHandle words(build_list_index(ListKind::word_list, list.c_str()));
    ListIndexHandle denied(build_list_index(ListKind::deny_list, list.c_str()));
    const ListIndexes lists{words.get(), denied.get()};
    const auto &passwords = corpus();
    std::size_t k = 0, accepted = 0, failed = 0;
    for (auto _ : state) {
        const char *answer =
            check_quality_indexed(&params.quality, &lists, passwords[k].c_str(), nullptr, nullptr);
        accepted += answer == nullptr;
        // A check that failed also answers with a reason and would otherwise pass for a quick
        // refusal. The null test comes first because a std::string cannot be made from a null
        // pointer.
        failed += answer != nullptr && std::string(answer) == check_failed_reason;
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    // Freed only after the loop, since every check reads params.quality.
    free_params(&params);
    if (failed != 0)
        state.SkipWithError("the lists could not be read");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["accepted"] = benchmark::Counter(
        static_cast<double>(accepted) / static_cast<double>(state.iterations()));
}
BENCHMARK(check_quality_recommended_lists);

// The predictable-parts estimate alone, read to the end (the check stops at its threshold).
void predictable_estimate_corpus(benchmark::State &state) {
    const auto &passwords = corpus();
    std::size_t k = 0;
    for (auto _ : state) {
        unsigned int parts = 0;
        benchmark::DoNotOptimize(predictable_estimate(passwords[k].c_str(), &parts));
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(predictable_estimate_corpus);

// The estimate of the longest password the engine takes, one run of look-alikes (its work
// grows with the length, not with its square).
void predictable_longest_runs(benchmark::State &state) {
    // The text becomes "!1!1...", with 5000 of each character.
    std::string run(10000, '1');
    for (std::size_t k = 0; k < run.size(); k += 2)
        run[k] = '!';
    for (auto _ : state)
        benchmark::DoNotOptimize(predictable_estimate(run.c_str(), nullptr));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(predictable_longest_runs);

// Times is_simple apart from the rest of the check, with the policy and password order of
// check_quality_defaults, so that the two can be set side by side.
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

// Defines main, which runs what the BENCHMARK lines registered, so it has to stand outside the
// unnamed namespace.
BENCHMARK_MAIN();
