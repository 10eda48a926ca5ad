// The engine's dictionary check, with its window index, against the reference that searches
// every word, sequence and year in turn: random policies and passwords built from the table's
// own words, sequences and years, the benchmark corpus, list files and failing allocations.
// TOLVANIC_LONG=1 runs millions of passwords on every core.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/corpus.h"
#include "engine/alloc.h"
#include "engine/dictionary.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/word_table.h"
#include "tests/common/scratch_folder.h"
#include "tests/engine/password_generator.h"
#include "tests/engine/reference_dictionary.h"


namespace {

// Unset, empty and exactly "0" mean off; another value, even "00", turns the long mode on.
bool long_mode() {
    const char *value = std::getenv("TOLVANIC_LONG");
    return value != nullptr && *value != 0 && std::string(value) != "0";
}

// Shared by all threads of a run: the counters are atomic, and the mutex guards the text of the
// first difference.
struct Outcome {
    std::atomic<long> compared{0};
    std::atomic<long> differing{0};
    std::atomic<long> refused{0};
    std::mutex mutex;
    std::string first;
};

// With `failing_allocation` 0 or more, that allocation fails in both checks.
void compare(const QualityParams &params, const std::string &password, Outcome &outcome,
             long failing_allocation = -1) {
    // The copy serves as an output buffer of the password's length, so the normalised form has to
    // fit in it. The password itself stays unchanged, as both checks also take it as given.
    std::string w = password;
    normalize_text(w.data(), password.c_str());
    std::string r(w.rbegin(), w.rend());
    set_alloc_failure(failing_allocation);
    const char *got = check_dictionary(&params, w.c_str(), r.c_str(), password.c_str());
    // Set again so that the reference counts from its own start; otherwise the engine's
    // allocations would already have used up the number.
    set_alloc_failure(failing_allocation);
    const char *expected =
        reference::check_dictionary(&params, w.c_str(), r.c_str(), password.c_str());
    set_alloc_failure(-1);
    ++outcome.compared;
    // Counts the reference's verdicts, not the engine's.
    outcome.refused += expected != nullptr ? 1 : 0;
    // Once the first test finds both null or both set, a non-null got means that strcmp has two
    // valid strings.
    if ((got == nullptr) != (expected == nullptr) ||
        (got != nullptr && std::strcmp(got, expected) != 0)) {
        // The increment returns the old value, so exactly one thread sees 0 and writes the text,
        // however many find a difference.
        if (outcome.differing++ == 0) {
            std::lock_guard<std::mutex> lock(outcome.mutex);
            outcome.first = "\"" + password + "\" match " + std::to_string(params.match_length) +
                            " failing allocation " + std::to_string(failing_allocation) +
                            ": " + (got ? got : "none") + " instead of " +
                            (expected ? expected : "none");
        }
    }
}

// Runs `body(generator, outcome)` `count` times, on every core in the long mode.
template <typename Body>
void run_cases(long count, Body body, Outcome &outcome) {
    // hardware_concurrency may return 0 when the number is unknown, and then one thread still
    // runs.
    const unsigned threads = long_mode() ? std::max(1u, std::thread::hardware_concurrency()) : 1;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each thread has its own generator with a fixed seed, so nothing is shared between
            // draws and thread 0 starts from 1234 in both modes.
            Generator g(1234u + t);
            // The threads take interleaved steps that add up to exactly count: with 4 threads and
            // a count of 10, thread 1 runs k = 1, 5 and 9.
            for (long k = t; k < count; k += threads)
                body(g, outcome);
        });
    // The threads hold references to body and outcome, so they must end before this returns and
    // the caller reads the counters.
    for (auto &thread : pool)
        thread.join();
}

TEST(DictionaryDifferential, RandomPoliciesAndPasswords) {
    Outcome outcome;
    run_cases(long_mode() ? 2000000 : 1500,
              [](Generator &g, Outcome &o) { compare(g.policy(), g.password(), o); }, outcome);
    EXPECT_EQ(outcome.differing.load(), 0) << outcome.first;
    // Both outcomes are common, so the comparison means something.
    EXPECT_GT(outcome.refused.load(), outcome.compared.load() / 5);
    // With 1500 comparisons, the refusals must number more than 300 and fewer than 1200.
    EXPECT_LT(outcome.refused.load(), outcome.compared.load() * 4 / 5);
}

TEST(DictionaryDifferential, BenchmarkCorpus) {
    const std::vector<std::string> corpus = bench_corpus::passwords(long_mode() ? 1000000 : 1200);
    Outcome outcome;
    // One index for all threads: as many cases run as there are entries, so each entry is taken
    // once, by whichever thread comes next.
    std::atomic<std::size_t> next{0};
    run_cases(static_cast<long>(corpus.size()),
              [&](Generator &g, Outcome &o) {
                  PolicyParams p;
                  reset_params(&p);
                  QualityParams q = p.quality;
                  // Otherwise the default match length stays; here it becomes 1 to 6.
                  if (g.below(4) == 0)
                      q.match_length = 1 + g.below(6);
                  compare(q, corpus[next++ % corpus.size()], o);
              },
              outcome);
    EXPECT_EQ(outcome.differing.load(), 0) << outcome.first;
}

TEST(DictionaryDifferential, ListFilesAndFailingAllocations) {
    const ScratchFolder scratch("differential");
    const std::string words = scratch.path("words"), deny = scratch.path("deny");
    Generator g(99);
    std::vector<std::string> passwords;
    for (int k = 0; k < 60; ++k)
        passwords.push_back(g.password());
    {
        // Binary mode keeps the line ends as written, and the enclosing block closes both files
        // before a check reads them.
        std::ofstream w(words, std::ios::binary), d(deny, std::ios::binary);
        for (int k = 0; k < 300; ++k) {
            // Some lines repeat a password that is checked later, so that the lists also produce
            // matches.
            std::string line = g.below(3) == 0 ? passwords[static_cast<std::size_t>(k % 60)] : g.password();
            const std::string ends[] = {"\n", "\r\n", "\r\r\n"};
            w << line << (g.below(5) == 0 ? "\r\n" : "\n");
            d << g.password() << ends[g.below(3)];
        }
        d << passwords[7];  // the last line has no line end
    }
    Outcome outcome;
    for (const std::string &password : passwords) {
        QualityParams q = g.policy();
        // The parameters hold bare pointers into words and deny, which therefore have to outlive
        // each q.
        q.wordlist = g.below(2) == 0 ? const_cast<char *>(words.c_str()) : nullptr;
        q.denylist = g.below(2) == 0 ? const_cast<char *>(deny.c_str()) : nullptr;
        // One run without a failure, then 23 with one, make 24 comparisons for each password and
        // 1440 in all.
        compare(q, password, outcome);
        // The same allocations fail at the same points in both.
        for (long k = 0; k < 23; ++k)
            compare(q, password, outcome, k);
    }
    EXPECT_EQ(outcome.differing.load(), 0) << outcome.first;
}

}  // namespace
