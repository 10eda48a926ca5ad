// The password filter's judgement per call in its steady state: the policy loaded, its file
// looked at once per call, the check run; on one thread and on several at once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "package/judge.h"
#include "package/stamp.h"

namespace {

class DiskPolicy : public package::PolicyFile {
  public:
    DiskPolicy() {
        path_ = (std::filesystem::temp_directory_path() / "tolvanic-judge-bench.conf").string();
        std::ofstream(path_, std::ios::binary) << "min=disabled,24,11,8,7\nmax=127\n";
    }
    const char *path() const noexcept override { return path_.c_str(); }
    package::FileStamp stamp() noexcept override { return package::read_file_stamp(path_.c_str()); }

  private:
    std::string path_;
};

class SteadyClock : public package::Clock {
  public:
    std::uint64_t milliseconds() noexcept override { return 0; }
    void pause(unsigned int) noexcept override {}
};

class NoLog : public package::EventLog {
  public:
    void write(package::EventKind, const char *) noexcept override {}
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

package::PasswordJudge &shared_judge() {
    static DiskPolicy file;
    static SteadyClock clock;
    static NoLog log;
    static Latin1 converter;
    static package::PasswordJudge judge(file, clock, log, converter);
    return judge;
}

void judge_password(benchmark::State &state, const std::u16string &password) {
    package::PasswordJudge &judge = shared_judge();
    const std::u16string account = u"alexandria", full_name = u"Alexandria Quinn";
    for (auto _ : state)
        benchmark::DoNotOptimize(judge.judge({account.data(), account.size()},
                                             {full_name.data(), full_name.size()},
                                             {password.data(), password.size()}));
}

void accepted(benchmark::State &state) { judge_password(state, u"x9$Qv!2mZr#T"); }
void refused_personal(benchmark::State &state) { judge_password(state, u"alexandria#7Q"); }

}  // namespace

BENCHMARK(accepted)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(refused_personal)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_MAIN();
