// The password filter's judgement per call, on real files: its steady state on one thread and
// on several at once, and the worst case of one call when the policy is unchanged, when it has
// changed (and must be read again), when its word list has changed, and when it is broken.
// The policy names a word list of TOLVANIC_BENCH_LIST_LINES lines (1,000,000 by default) and a
// deny list of 10,000; the "with_filter" ones judge by the same policy naming a filter of
// 4,194,304 entries (64 MiB) too, held open by the package. The worst-case benchmarks time every
// call on its own and report the slowest ("max_ms") and the median ("median_ms"); they believe a
// changed file at once (no time to hold still), so that its reading is what they measure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/synthetic_filter.h"
#include "package/judge.h"
#include "package/stamp.h"

namespace {

namespace fs = std::filesystem;

class DiskFiles : public package::PolicyFiles {
  public:
    explicit DiskFiles(std::string path) : path_(std::move(path)) {}
    const char *main_path() const noexcept override { return path_.c_str(); }
    package::FileStamp stamp(const char *path) noexcept override {
        return package::read_file_stamp(path);
    }

  private:
    std::string path_;
};

class SteadyClock : public package::Clock {
  public:
    std::uint64_t milliseconds() noexcept override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    void pause(unsigned int) noexcept override {}
    std::uint64_t file_time() noexcept override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
    std::uint64_t file_ticks_per_second() noexcept override { return 1000000000; }
};

class NoLog : public package::EventLog {
  public:
    bool write(package::EventKind, const char *const *, std::size_t) noexcept override {
        return true;
    }
};

class Latin1 : public package::TextConverter {
  public:
    package::Conversion to_narrow(package::WideText text, package::NarrowText *out) noexcept override {
        if (!out->allocate(text.length))
            return package::Conversion::failed;
        for (std::size_t i = 0; i < text.length; ++i)
            out->data()[i] = static_cast<char>(text.chars[i] & 0xFF);
        out->set_length(text.length);
        return package::Conversion::exact;
    }
};

class AnyPath : public package::PathRule {
  public:
    const char *refuse(const char *) noexcept override { return nullptr; }
};

class PlainGuard : public package::FaultGuard {
  public:
    using FaultGuard::run;
    bool run(void (*body)(void *), void *context, package::Fault *) noexcept override {
        body(context);
        return true;
    }
};

std::size_t list_lines() {
    const char *lines = std::getenv("TOLVANIC_BENCH_LIST_LINES");
    return lines != nullptr ? std::strtoul(lines, nullptr, 10) : 1000000;
}

std::string word_list(std::size_t lines, unsigned salt) {
    std::string text;
    text.reserve(lines * 11);
    std::uint64_t x = 0x9E3779B97F4A7C15u ^ salt;
    for (std::size_t i = 0; i < lines; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        text += 'w';
        text += std::to_string(x % 1000000007u);
        text += '\n';
    }
    return text;
}

package::Seams seams_of(package::PolicyFiles &files, package::Clock &clock, package::EventLog &log,
                        package::TextConverter &converter, package::PathRule &paths,
                        package::FaultGuard &guard) {
    package::Seams seams{files, clock, log, converter, paths, guard, nullptr};
    seams.hold_still_ms = 0;
    return seams;
}

// The files and a judge over them, made once for all benchmarks.
struct Setup {
    Setup()
        : folder(fs::temp_directory_path() / "tolvanic-judge-bench"), files(policy()),
          filtered_files(filtered_policy()) {
        fs::create_directories(folder);
        words = word_list(list_lines(), 1);
        write(words_path(), words);
        write((folder / "deny.txt").string(), word_list(10000, 2));
        good_policy = "min=disabled,24,11,8,7\nmax=127\nmatch=4\nwordlist=" + words_path() +
                      "\ndenylist=" + (folder / "deny.txt").string() + "\n";
        write(policy(), good_policy);
        const std::string filter = synthetic_filter((folder / "known.tvk").string(), 1u << 20);
        write(filtered_policy(), good_policy + "filter=" + filter + "\n");
    }
    ~Setup() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string policy() const { return (folder / "tolvanic.conf").string(); }
    std::string filtered_policy() const { return (folder / "filtered.conf").string(); }
    std::string words_path() const { return (folder / "words.txt").string(); }
    static void write(const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path folder;
    std::string words, good_policy;
    DiskFiles files;
    SteadyClock clock;
    NoLog log;
    Latin1 converter;
    AnyPath paths;
    PlainGuard guard;
    package::PasswordJudge judge{seams_of(files, clock, log, converter, paths, guard), "bench"};
    DiskFiles filtered_files;
    package::PasswordJudge filtered{seams_of(filtered_files, clock, log, converter, paths, guard),
                                    "bench"};
};

Setup &setup() {
    static Setup shared;
    return shared;
}

const std::u16string account = u"alexandria", full_name = u"Alexandria Quinn";

bool judge(const std::u16string &password) {
    return setup().judge.judge({account.data(), account.size()},
                               {full_name.data(), full_name.size()},
                               {password.data(), password.size()});
}

void judge_password(benchmark::State &state, const std::u16string &password) {
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(judge(password));
}

void accepted(benchmark::State &state) {
    judge_password(state, u"x9$Qv!2mZr#T");
    // What the indexes of the word list and the deny list take (the bound counts this).
    state.counters["lists_MiB"] = static_cast<double>(setup().judge.lists_held()) / (1 << 20);
}

// The same accepted password with the filter's lookup as the last step.
void accepted_with_filter(benchmark::State &state) {
    Setup &s = setup();
    const std::u16string password = u"x9$Qv!2mZr#T";
    for (auto _ : state)
        benchmark::DoNotOptimize(s.filtered.judge({account.data(), account.size()},
                                                  {full_name.data(), full_name.size()},
                                                  {password.data(), password.size()}));
}
void refused_personal(benchmark::State &state) { judge_password(state, u"alexandria#7Q"); }

// Each call timed on its own; `before` runs untimed ahead of each call.
template <typename Before>
void worst_case(benchmark::State &state, Before before) {
    Setup &s = setup();
    s.write(s.words_path(), s.words);
    s.write(s.policy(), s.good_policy);
    judge(u"x9$Qv!2mZr#T");  // loaded once before the timing starts
    std::vector<double> milliseconds;
    for (auto _ : state) {
        state.PauseTiming();
        before(s, milliseconds.size());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(judge(u"x9$Qv!2mZr#T"));
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["max_ms"] = milliseconds.back();
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["list_lines"] = static_cast<double>(list_lines());
    s.write(s.policy(), s.good_policy);
}

void worst_unchanged(benchmark::State &state) {
    worst_case(state, [](Setup &, std::size_t) {});
}

// The policy file rewritten before every call (its list unchanged): every call reads it again.
void worst_policy_changed(benchmark::State &state) {
    worst_case(state, [](Setup &s, std::size_t i) {
        s.write(s.policy(), s.good_policy + "# change " + std::to_string(i) + "\n");
    });
}

// The word list rewritten before every call.
void worst_list_changed(benchmark::State &state) {
    worst_case(state, [](Setup &s, std::size_t i) {
        s.write(s.words_path(), s.words + std::to_string(i) + "w\n");
    });
}

// A broken policy, rewritten before every call so that every call tries to read it.
void worst_policy_broken(benchmark::State &state) {
    worst_case(state, [](Setup &s, std::size_t i) {
        s.write(s.policy(), s.good_policy + "bogus=" + std::to_string(i) + "\n");
    });
}

}  // namespace

BENCHMARK(accepted)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(accepted_with_filter)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(refused_personal)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(worst_unchanged)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(worst_policy_changed)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(worst_list_changed)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(worst_policy_broken)->Iterations(50)->Unit(benchmark::kMillisecond);
// The files are made and the policy loaded (its word list indexed) before any timing.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    judge(u"x9$Qv!2mZr#T");
    const std::u16string strong = u"x9$Qv!2mZr#T";
    auto filtered = [&] {
        return setup().filtered.judge({account.data(), account.size()},
                                      {full_name.data(), full_name.size()},
                                      {strong.data(), strong.size()});
    };
    filtered();
    // Files written just before they were read are read once more when the settling time has
    // passed: that happens here, before any timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(package::settle_ms + 100));
    judge(strong);
    if (!filtered())
        std::fprintf(stderr, "judge_bench: the policy with the filter refuses the accepted password\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
