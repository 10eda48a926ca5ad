// Seams of the password filter's judgement for native tests: policy files whose main stamp the
// test sets (or reads from the disk), a clock the test moves, an event log that keeps every
// entry, a conversion to Latin-1 that replaces whatever has no byte of its own, a local-disk rule that refuses network-like paths, and
// a fault guard that takes the simulated faults of the judgement's fault points.
#pragma once

#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "package/events.h"
#include "package/judge.h"
#include "package/stamp.h"

namespace package_testing {

class FakePolicyFiles : public package::PolicyFiles {
  public:
    explicit FakePolicyFiles(std::string path) : path_(std::move(path)) {}
    const char *main_path() const noexcept override { return known ? path_.c_str() : nullptr; }
    // The main file's stamp is the test's unless from_disk; every other file's is the disk's.
    package::FileStamp stamp(const char *path) noexcept override {
        ++stamp_calls;
        if (from_disk || path_ != path)
            return package::read_file_stamp(path);
        std::lock_guard<std::mutex> lock(mutex_);
        return stamp_;
    }
    // Stands for a change of the main file: a new write time.
    void touch() {
        std::lock_guard<std::mutex> lock(mutex_);
        stamp_.present = true;
        ++stamp_.write_time;
    }
    bool from_disk = false;
    bool known = true;
    std::atomic<unsigned long> stamp_calls{0};

  private:
    std::string path_;
    std::mutex mutex_;
    package::FileStamp stamp_{true, 0, 1, 1, 1, 1, 1};
};

class FakeClock : public package::Clock {
  public:
    std::uint64_t milliseconds() noexcept override { return now.load(); }
    // Time passes only as the test or a pause moves it; a pause may run the test's hook.
    void pause(unsigned int milliseconds) noexcept override {
        ++pauses;
        now += milliseconds;
        if (on_pause)
            on_pause();
    }
    // The wall clock in the units of the disk's stamps, moving on with the test's clock.
    std::uint64_t file_time() noexcept override {
        return wall_start_ + (now.load() - start_) * 1000000 + (real_wall() - wall_start_);
    }
    std::uint64_t file_ticks_per_second() noexcept override { return 1000000000; }
    std::atomic<std::uint64_t> now{start_};
    std::atomic<int> pauses{0};
    std::function<void()> on_pause;

  private:
    static std::uint64_t real_wall() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
    static constexpr std::uint64_t start_ = 1000;
    const std::uint64_t wall_start_ = real_wall();
};

// An event as the log keeps it: its insertion strings, and its message as the log shows it.
struct Event {
    package::EventKind kind;
    std::string message;
    std::vector<std::string> strings;
};

class RecordingLog : public package::EventLog {
  public:
    bool write(package::EventKind kind, const char *const *strings,
               std::size_t count) noexcept override {
        if (on_write)
            on_write(kind);
        if (fail)
            return false;
        // Each event gives exactly the strings its message takes.
        if (count != placeholders(kind))
            ADD_FAILURE() << "event " << static_cast<int>(kind) << " with " << count
                          << " insertion strings for " << placeholders(kind);
        char message[16384];
        package::render_event(kind, strings, count, message, sizeof message);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({kind, message, std::vector<std::string>(strings, strings + count)});
        return true;
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<Event> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Event> taken;
        taken.swap(events_);
        return taken;
    }
    // The events of one kind taken, the others left out.
    std::vector<Event> take(package::EventKind kind) {
        std::vector<Event> kept;
        for (Event &event : take())
            if (event.kind == kind)
                kept.push_back(std::move(event));
        return kept;
    }
    std::atomic<bool> fail{false};
    std::function<void(package::EventKind)> on_write;

    // The highest %N in the kind's message.
    static std::size_t placeholders(package::EventKind kind) {
        std::size_t highest = 0;
        for (const char *p = package::event_template(kind); p != nullptr && *p != '\0'; ++p)
            if (p[0] == '%' && p[1] >= '1' && p[1] <= '9')
                highest = std::max<std::size_t>(highest, std::strtoul(p + 1, nullptr, 10));
        return highest;
    }

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Code units up to 0xFF are their own byte; any other one becomes '?' and makes the result
// inexact, as a character outside the system's code page does there.
class Latin1Converter : public package::TextConverter {
  public:
    package::Conversion to_narrow(package::WideText text, package::NarrowText *out) noexcept override {
        if (fail || !out->allocate(text.length))
            return package::Conversion::failed;
        bool inexact = false;
        for (std::size_t i = 0; i < text.length; ++i) {
            const char16_t c = text.chars[i];
            inexact = inexact || c > 0xFF;
            out->data()[i] = c > 0xFF ? '?' : static_cast<char>(c);
        }
        out->set_length(text.length);
        return inexact ? package::Conversion::inexact : package::Conversion::exact;
    }
    std::atomic<bool> fail{false};
};

inline constexpr char not_local_detail[] = "not on a local fixed disk (a network path)";

// Paths that begin with two slashes stand for network paths; a test may hold the rule up.
class FakePathRule : public package::PathRule {
  public:
    const char *refuse(const char *path) noexcept override {
        ++calls;
        if (on_refuse)
            on_refuse(path);
        return path[0] == '/' && path[1] == '/' ? not_local_detail : nullptr;
    }
    std::atomic<int> calls{0};
    std::function<void(const char *)> on_refuse;
};

// What the fault points throw in the tests: the guard takes it as the fault it stands for.
struct SimulatedFault {
    std::uint32_t code;
};

class CatchingGuard : public package::FaultGuard {
  public:
    using FaultGuard::run;
    bool run(void (*body)(void *), void *context, package::Fault *fault) noexcept override {
        try {
            body(context);
            return true;
        } catch (const SimulatedFault &simulated) {
            fault->code = simulated.code;
            std::snprintf(fault->where, sizeof fault->where, "tolvanic_win.dll+0x1234");
            return false;
        }
    }
};

// The fault points: the test arms a phase and a code, and the next call that reaches that
// phase faults; `passed` fault points of that phase are passed first (a load has one at its
// start, one at each policy file it opens and one once its lists are read).
inline std::atomic<int> armed_phase{-1};
inline std::atomic<std::uint32_t> armed_code{0};
inline std::atomic<int> armed_passes{0};
inline void arm_fault(package::Phase phase, std::uint32_t code, int passed = 0) {
    armed_code = code;
    armed_passes = passed;
    armed_phase = static_cast<int>(phase);
}
inline void fault_point(package::Phase phase) {
    if (armed_phase.load() != static_cast<int>(phase))
        return;
    if (armed_passes.fetch_sub(1) > 0)
        return;
    int expected = static_cast<int>(phase);
    if (armed_phase.compare_exchange_strong(expected, -1))
        throw SimulatedFault{armed_code.load()};
}

// Every seam of a judge, in one place.
struct FakeSeams {
    explicit FakeSeams(std::string policy_path) : files(std::move(policy_path)) {}
    FakePolicyFiles files;
    FakeClock clock;
    RecordingLog log;
    Latin1Converter converter;
    FakePathRule paths;
    CatchingGuard guard;
    package::Seams seams() {
        return package::Seams{files, clock, log, converter, paths, guard, fault_point};
    }
};

// An event's first line: what the message says before its facts one per line.
inline std::string first_line(const std::string &message) {
    return message.substr(0, message.find('\n'));
}

inline package::WideText wide(const std::u16string &text) { return {text.data(), text.size()}; }

// A policy file written at once under its final name, or through a temporary file renamed
// into place, as the configuration program does it.
inline void write_file(const std::filesystem::path &path, const std::string &content) {
    ::write_file(path.string(), content);
}
inline void replace_file(const std::filesystem::path &path, const std::string &content) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    write_file(temporary, content);
    std::filesystem::rename(temporary, path);
}

}  // namespace package_testing
