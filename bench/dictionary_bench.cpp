// The dictionary check and the passphrase generator: the check alone and inside check_quality
// on the password corpus with the built-in policy, the step-by-step reference for comparison,
// a word-list file of 100,000 lines, and passphrase generation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/corpus.h"
#include "engine/check.h"
#include "engine/dictionary.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/passphrase.h"
#include "tests/engine/reference_dictionary.h"

namespace {

// Holds a password in the three forms check_dictionary takes: as typed, normalized, and the
// normalized form backwards.
struct Prepared {
    std::string password, normalized, reversed;
};

// All forms are prepared once, on the first call, so the dictionary benchmarks time the check
// without the normalizing and reversing.
const std::vector<Prepared> &corpus() {
    static const std::vector<Prepared> prepared = [] {
        std::vector<Prepared> out;
        for (const std::string &p : bench_corpus::passwords(4096)) {
            // The normalized member starts as a copy of the password to give normalize_text a
            // buffer of the right size.
            Prepared x{p, p, {}};
            normalize_text(x.normalized.data(), p.c_str());
            // Reverses the full size() of the string, so this relies on normalize_text keeping the
            // length: a shorter result would put leftover characters at the front.
            x.reversed.assign(x.normalized.rbegin(), x.normalized.rend());
            out.push_back(std::move(x));
        }
        return out;
    }();
    return prepared;
}

QualityParams defaults() {
    PolicyParams params;
    reset_params(&params);
    return params.quality;
}

template <typename Check>
void run_corpus(benchmark::State &state, const QualityParams &params, Check check) {
    // Fetched before the loop, so building the corpus on first use is not timed.
    const auto &passwords = corpus();
    std::size_t k = 0, refused = 0;
    for (auto _ : state) {
        const Prepared &p = passwords[k];
        const char *reason = check(params, p);
        refused += reason != nullptr;
        benchmark::DoNotOptimize(reason);
        k = k + 1 == passwords.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    // The share of refused passwords. The check and its reference can be compared by it, but
    // iteration counts that stop partway through the corpus shift it slightly.
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused) /
                                                   static_cast<double>(state.iterations()));
}

void check_dictionary_corpus(benchmark::State &state) {
    run_corpus(state, defaults(), [](const QualityParams &q, const Prepared &p) {
        return check_dictionary(&q, p.normalized.c_str(), p.reversed.c_str(), p.password.c_str());
    });
}
BENCHMARK(check_dictionary_corpus);

void check_dictionary_reference_corpus(benchmark::State &state) {
    run_corpus(state, defaults(), [](const QualityParams &q, const Prepared &p) {
        return reference::check_dictionary(&q, p.normalized.c_str(), p.reversed.c_str(),
                                           p.password.c_str());
    });
}
BENCHMARK(check_dictionary_reference_corpus);

// Passes the raw password, with no old password and no account, so the time covers whatever
// check_quality does around the dictionary check.
void check_quality_corpus(benchmark::State &state) {
    run_corpus(state, defaults(), [](const QualityParams &q, const Prepared &p) {
        return check_quality(&q, p.password.c_str(), nullptr, nullptr);
    });
}
BENCHMARK(check_quality_corpus);

// A word list of 100,000 lines of 4 to 15 bytes; passwords that no line matches read it all.
void check_dictionary_word_list(benchmark::State &state) {
    const char *dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/tolvanic-bench-words";
    {
        // The enclosing block closes the stream, so the list is fully written before the first
        // check reads it.
        std::ofstream out(path, std::ios::binary);
        std::uint64_t x = 42;
        for (int i = 0; i < 100000; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            std::size_t length = 4 + (x >> 33) % 12;
            std::string line;
            for (std::size_t k = 0; k < length; ++k) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                line += static_cast<char>('a' + (x >> 33) % 26);
            }
            out << line << "\n";
        }
    }
    QualityParams q = defaults();
    // wordlist is a pointer to non-const characters, hence the cast. It points into path, which
    // must outlive q and stay unchanged.
    q.wordlist = const_cast<char *>(path.c_str());
    // The second variable is initialized from the first in the same declaration, so password must
    // come before normalized.
    const std::string password = "Qx7#vB2!mK9$", normalized = [&] {
        std::string n = password;
        normalize_text(n.data(), password.c_str());
        return n;
    }();
    const std::string reversed(normalized.rbegin(), normalized.rend());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            check_dictionary(&q, normalized.c_str(), reversed.c_str(), password.c_str()));
    // Counts lines instead of checks, so the reported rate is in lines per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
    std::remove(path.c_str());
}
BENCHMARK(check_dictionary_word_list)->Unit(benchmark::kMillisecond);

bool counter_source(unsigned char *buffer, std::size_t length) {
    static std::uint64_t x = 7;
    for (std::size_t k = 0; k < length; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        buffer[k] = static_cast<unsigned char>(x >> 56);
    }
    return true;
}

void generate_passphrase_system(benchmark::State &state) {
    QualityParams q = defaults();
    // The benchmark argument sets the requested strength: 24, 81 or 136.
    q.random_bits = static_cast<int>(state.range(0));
    for (auto _ : state) {
        char *p = generate_passphrase(&q);
        benchmark::DoNotOptimize(p);
        // The caller owns the returned buffer and releases it with free(); that cost is part of
        // each timed iteration.
        std::free(p);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(generate_passphrase_system)->Arg(24)->Arg(81)->Arg(136);

void generate_passphrase_building(benchmark::State &state) {
    QualityParams q = defaults();
    for (auto _ : state) {
        // With the arithmetic source supplying the bytes, the time goes mostly into assembling the
        // passphrase.
        char *p = generate_passphrase(&q, counter_source);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(generate_passphrase_building);

}  // namespace

BENCHMARK_MAIN();
