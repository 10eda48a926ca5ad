// The password filter's judgement: the system's policy, kept loaded and reloaded when its file
// changes, applied to every password that the security authority hands over. Portable: the
// file's identity, the clock, the event log and the text conversion are seams, so that the
// whole logic runs in native tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/params.h"
#include "engine/wipe.h"

namespace package {

// A wide text as the security authority passes it: UTF-16 code units, not NUL-terminated.
struct WideText {
    const char16_t *chars;
    std::size_t length;  // in code units
};

// An owned 8-bit text with its length, in a wiped buffer.
class NarrowText {
  public:
    // Makes room for `size` bytes and a NUL, all zeros; false when memory is lacking.
    bool allocate(std::size_t size) {
        length_ = 0;
        return size < static_cast<std::size_t>(-1) && buffer_.allocate(size + 1);
    }
    char *data() { return buffer_.text(); }
    const char *text() const { return buffer_ ? buffer_.text() : ""; }
    std::size_t length() const { return length_; }  // bytes before the terminator
    // Terminates the text there (at most at the room made).
    void set_length(std::size_t length) {
        if (!buffer_)
            return;
        length_ = length < buffer_.size() - 1 ? length : buffer_.size() - 1;
        buffer_[length_] = '\0';
    }

  private:
    WipedBuffer<char> buffer_;
    std::size_t length_ = 0;
};

// What is known about the policy file without reading it. Two equal stamps mean an unchanged
// file; a replaced or rewritten file differs in its size, its times or (where the system tells
// it without opening the file) its index.
struct FileStamp {
    bool present = false;         // false: the file could not be looked at
    std::uint32_t error = 0;      // why not, when absent (the system's error number)
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t write_time = 0; // in the system's own units
    std::uint64_t change_time = 0; // the status change time, or on Windows the creation time
    bool operator==(const FileStamp &) const = default;
};

class PolicyFile {
  public:
    virtual ~PolicyFile() = default;
    virtual const char *path() const noexcept = 0;  // nullptr: the path is unknown
    virtual FileStamp stamp() noexcept = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint64_t milliseconds() noexcept = 0;  // monotonic
    virtual void pause(unsigned int milliseconds) noexcept = 0;
};

enum class EventKind {
    refused,         // a password was refused
    policy_failure,  // the policy could not be loaded
};

class EventLog {
  public:
    virtual ~EventLog() = default;
    virtual void write(EventKind kind, const char *message) noexcept = 0;
};

enum class Conversion {
    exact,    // every character has its own form in the 8-bit text
    inexact,  // some character was replaced (no form in the code page, or a lone surrogate)
    failed,   // no text: memory or the conversion itself failed
};

class TextConverter {
  public:
    virtual ~TextConverter() = default;
    // Converts `text` into `out` (which it allocates) in the system's 8-bit code page.
    virtual Conversion to_narrow(WideText text, NarrowText *out) noexcept = 0;
};

// Reason texts of the filter's own, beside those of the check.
inline constexpr const char policy_failure_reason[] = "the password policy cannot be loaded";
inline constexpr const char unrepresentable_reason[] =
    "contains characters that the system's code page cannot represent";
inline constexpr const char nul_reason[] = "contains a NUL character";
inline constexpr const char internal_failure_reason[] = "check failed";

// A failed load is tried again even when its file did not change, so that a passing failure
// (memory, a file that its writer still holds while it moves it into place) does not refuse
// passwords for long: first after the shortest pause, then after twice the pause before,
// up to the longest.
inline constexpr std::uint64_t first_retry_ms = 50;
inline constexpr std::uint64_t longest_retry_ms = 5000;
// A policy file that is there but cannot be opened is tried this many times more at once,
// this far apart, before the load counts as failed.
inline constexpr int open_attempts = 3;
inline constexpr unsigned int open_pause_ms = 2;

// The longest text the security authority can hand over (its length is a 16-bit byte count).
// Longer ones come from nowhere else: a password is refused as too long, a name is cut.
inline constexpr std::size_t longest_text = 32767;

// Event texts are cut here, and account names in them at account_shown_limit bytes.
inline constexpr std::size_t event_text_limit = 2048;
inline constexpr std::size_t account_shown_limit = 256;

// The loaded policy as one immutable record, shared by every check that runs on it. The last
// user releases it.
struct PolicySnapshot {
    FileStamp stamp;
    std::uint64_t loaded_at = 0;
    std::uint64_t retry_ms = 0;  // when it failed: the pause before the next attempt
    bool usable = false;
    char failure[event_text_limit] = "";  // when it failed: the event text
    PolicyParams params{};
    PolicySnapshot();
    ~PolicySnapshot();
    PolicySnapshot(const PolicySnapshot &) = delete;
    PolicySnapshot &operator=(const PolicySnapshot &) = delete;
};

class PasswordJudge {
  public:
    PasswordJudge(PolicyFile &file, Clock &clock, EventLog &log, TextConverter &converter);

    // True when the password may be set. Refusals and policy failures go to the event log.
    // Safe on any number of threads at once; never throws.
    bool judge(WideText account, WideText full_name, WideText password) noexcept;

    // How many times the policy file was loaded (for tests).
    unsigned long load_count() const;

  private:
    std::shared_ptr<const PolicySnapshot> current_policy();
    std::shared_ptr<const PolicySnapshot> load(const FileStamp &stamp,
                                               const PolicySnapshot *previous);
    bool fresh(const PolicySnapshot &snapshot, const FileStamp &stamp);
    void report_refusal(const char *account, const char *reason) noexcept;

    PolicyFile &file_;
    Clock &clock_;
    EventLog &log_;
    TextConverter &converter_;

    std::mutex load_mutex_;      // one load at a time: the loader's file chain is process-wide
    mutable std::mutex policy_mutex_;  // guards policy_ and loads_ only, held for a pointer copy
    std::shared_ptr<const PolicySnapshot> policy_;
    unsigned long loads_ = 0;
};

}  // namespace package
