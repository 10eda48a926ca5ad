// What the password filter's judgement asks of its surroundings: the files' stamps, the
// clock, the event log, the text conversion, the local-disk rule and the fault guard. On
// Windows they are the system's (system_win32.h); the native tests hand in fakes, so that the
// whole logic runs there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/list_index.h"
#include "engine/wipe.h"
#include "package/guard.h"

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

// What is known about a file without reading it. Two equal stamps mean an unchanged file; a
// replaced or rewritten file differs in its size, its times or (where the system tells it
// without opening the file) its index.
struct FileStamp {
    bool present = false;         // false: the file could not be looked at
    std::uint32_t error = 0;      // why not, when absent (the system's error number)
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t write_time = 0; // in the system's own units (FileClock)
    std::uint64_t change_time = 0; // the status change time, or on Windows the creation time
    bool operator==(const FileStamp &) const = default;
};

class PolicyFiles {
  public:
    virtual ~PolicyFiles() = default;
    // The system's policy file; nullptr when its place is unknown.
    virtual const char *main_path() const noexcept = 0;
    // Looked at by name, without opening the file.
    virtual FileStamp stamp(const char *path) noexcept = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint64_t milliseconds() noexcept = 0;  // monotonic
    virtual void pause(unsigned int milliseconds) noexcept = 0;
    // The wall clock in the units of FileStamp's times, and how many of them make a second.
    virtual std::uint64_t file_time() noexcept = 0;
    virtual std::uint64_t file_ticks_per_second() noexcept = 0;
};

// The events of the package; their identifiers are those of the message table
// (package/messages.mc), whose texts take the facts of each event as insertion strings.
enum class EventKind {
    refused = 1,         // warning: a password was refused (or, in pilot mode, would be)
    policy_failure = 2,  // error: the policy could not be loaded
    started = 3,         // information: the package started
    policy_loaded = 4,   // information: a policy was loaded
    fault = 5,           // error: a fault stopped the work on a password
    started_without_policy = 6,  // error: the package started, but its policy file has no place
};

// The most insertion strings an event has.
inline constexpr std::size_t event_strings_limit = 10;

class EventLog {
  public:
    virtual ~EventLog() = default;
    // Writes an event of `kind` with its insertion strings (%1, %2, ... of its message), each
    // one fact. False when the event could not be written.
    virtual bool write(EventKind kind, const char *const *strings, std::size_t count) noexcept = 0;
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

class PathRule {
  public:
    virtual ~PathRule() = default;
    // nullptr when the package may read the file at `path`; otherwise a constant text saying
    // why not (a path that is not on a local fixed disk).
    virtual const char *refuse(const char *path) noexcept = 0;
};

// The bound of all of the package's list indexes for lists of at most `one_list` each: every
// list a policy names (the word list and the deny list), twice: those of the policy that
// serves and those of a changed policy read beside it, which serves from then on. So a changed
// policy can always be read while the one before serves; a change whose lists do not fit all
// the same (a call still holding a policy older than that) is not taken until they do.
constexpr std::size_t lists_memory_bound(std::size_t one_list) { return 2 * 2 * one_list; }

// Where a call is when a fault stops it, for the event.
enum class Phase { converting, loading, judging, logging };

struct Seams {
    PolicyFiles &files;
    Clock &clock;
    EventLog &log;
    TextConverter &converter;
    PathRule &paths;
    FaultGuard &guard;
    // Test builds only: called at each phase of a call, where a test makes a fault happen.
    void (*fault_point)(Phase) = nullptr;
    // The most memory one list's index may take (tests make it small), and all of the
    // package's list indexes together (lists_memory_bound).
    std::size_t list_memory_limit = list_index_default_limit;
    std::size_t lists_memory_limit = lists_memory_bound(list_index_default_limit);
    // How long a changed policy file must have held still before it is believed, while an
    // older policy serves (policy_load.h).
    unsigned int hold_still_ms = 500;
};

// Where a test build may make a fault happen.
inline void fault_point(const Seams &seams, Phase phase) {
#ifdef TOLVANIC_FAULT_INJECTION
    if (seams.fault_point != nullptr)
        seams.fault_point(phase);
#else
    (void)seams;
    (void)phase;
#endif
}

}  // namespace package
