// Seams of the password filter's judgement for native tests: a policy file whose stamp the
// test sets (or reads from the disk), a clock the test moves, an event log that keeps every
// entry, and a conversion to Latin-1 that replaces whatever has no byte of its own.
#pragma once

#include "tests/common/scratch_folder.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "package/judge.h"
#include "package/stamp.h"

namespace package_testing {

class FakePolicyFile : public package::PolicyFile {
  public:
    explicit FakePolicyFile(std::string path) : path_(std::move(path)) {}
    const char *path() const noexcept override { return path_.c_str(); }
    package::FileStamp stamp() noexcept override {
        ++stamp_calls;
        if (from_disk)
            return package::read_file_stamp(path_.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        return stamp_;
    }
    // Stands for a change of the file: a new write time.
    void touch() {
        std::lock_guard<std::mutex> lock(mutex_);
        stamp_.present = true;
        ++stamp_.write_time;
    }
    bool from_disk = false;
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
    std::atomic<std::uint64_t> now{1000};
    std::atomic<int> pauses{0};
    std::function<void()> on_pause;
};

struct Event {
    package::EventKind kind;
    std::string message;
};

class RecordingLog : public package::EventLog {
  public:
    void write(package::EventKind kind, const char *message) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({kind, message});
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
