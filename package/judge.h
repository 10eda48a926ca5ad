// The password filter's judgement: the system's policy, kept loaded and reloaded when one of
// the files it was read from changes, applied to every password that the security authority
// hands over. Portable: the files' stamps, the clock, the event log, the text conversion, the
// comparison of account names, the local-disk rule and the fault guard are seams, so that the
// whole logic runs in native tests.
//
// It runs inside the security authority: nothing here throws, blocks on another thread's
// long work when an older policy can serve, or writes an event while it holds a lock; a fault
// that stops a call refuses that password and leaves the next call working.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/list_index.h"
#include "engine/params.h"
#include "engine/sha256.h"
#include "engine/wipe.h"
#include "package/guard.h"
#include "package/lock.h"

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

// The events of the package; their identifiers are those of the message table.
enum class EventKind {
    refused = 1,         // warning: a password was refused
    policy_failure = 2,  // error: the policy could not be loaded
    started = 3,         // information: the package started
    policy_loaded = 4,   // information: a policy was loaded
    fault = 5,           // error: a fault stopped the work on a password
};

class EventLog {
  public:
    virtual ~EventLog() = default;
    // False when the event could not be written.
    virtual bool write(EventKind kind, const char *message) noexcept = 0;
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

class AccountNames {
  public:
    virtual ~AccountNames() = default;
    // True when the two names are the same account name, compared as the system compares
    // them (without regard to case).
    virtual bool same(WideText name, WideText other) noexcept = 0;
};

class PathRule {
  public:
    virtual ~PathRule() = default;
    // nullptr when the package may read the file at `path`; otherwise a constant text saying
    // why not (a path that is not on a local fixed disk).
    virtual const char *refuse(const char *path) noexcept = 0;
};

// Where a call is when a fault stops it, for the event.
enum class Phase { converting, loading, judging, logging };

struct Seams {
    PolicyFiles &files;
    Clock &clock;
    EventLog &log;
    TextConverter &converter;
    AccountNames &names;
    PathRule &paths;
    FaultGuard &guard;
    // Test builds only: called at each phase of a call, where a test makes a fault happen.
    void (*fault_point)(Phase) = nullptr;
    // The most memory one list's index may take (tests make it small).
    std::size_t list_memory_limit = list_index_default_limit;
};

// Reason texts of the filter's own, beside those of the check.
inline constexpr const char policy_failure_reason[] = "the password policy cannot be loaded";
inline constexpr const char unrepresentable_reason[] =
    "contains characters that the system's code page cannot represent";
inline constexpr const char nul_reason[] = "contains a NUL character";
inline constexpr const char internal_failure_reason[] = "check failed";
inline constexpr const char fault_reason[] = "check failed (a fault stopped the check)";

// Accounts whose passwords the system itself makes and changes: they are never judged, since
// a refusal breaks them (Kerberos for the domain's krbtgt account and for the krbtgt_<number>
// account of each read-only domain controller; domain membership and trusts for computer and
// trust accounts, whose names end in '$'), and their passwords, random bits rather than text,
// would not convert to the code page.
inline constexpr char16_t krbtgt_account[] = u"krbtgt";
bool is_system_account(WideText account, AccountNames &names) noexcept;

// A failed load is tried again even when its files did not change, so that a passing failure
// (memory, a file that its writer still holds while it moves it into place) does not refuse
// passwords for long: first after the shortest pause, then after twice the pause before,
// up to the longest.
inline constexpr std::uint64_t first_retry_ms = 50;
inline constexpr std::uint64_t longest_retry_ms = 5000;
// A policy file that is there but cannot be opened is tried this many times more at once,
// this far apart, before the load counts as failed.
inline constexpr int open_attempts = 3;
inline constexpr unsigned int open_pause_ms = 2;
// A file written this shortly before it was read may have changed again within the same tick
// of the file system's clock, which its stamp would not show: the policy is then read once
// more when this time has passed.
inline constexpr std::uint64_t settle_ms = 2000;

// The longest text the security authority can hand over (its length is a 16-bit byte count).
// Longer ones come from nowhere else: a password is refused as too long, a name is cut.
inline constexpr std::size_t longest_text = 32767;

// Event texts are cut here, and account names in them at account_shown_limit bytes.
inline constexpr std::size_t event_text_limit = 4096;
inline constexpr std::size_t account_shown_limit = 256;

// Different fault codes logged, at most; later new ones are not logged.
inline constexpr std::size_t fault_codes_logged = 32;

// A file that the loaded policy was read from, with its stamp when it was read.
struct WatchedFile {
    char *path;  // owned
    FileStamp stamp;
};

// A list index shared by the snapshots that use it: a list that did not change is not read
// again when the policy is. Released by the last of them.
struct SharedIndex {
    std::atomic<long> references{1};
    ListIndex *index = nullptr;
};

// The index of a word list or deny list that the policy names.
struct ListEntry {
    SharedIndex *shared = nullptr;
    FileStamp stamp;      // the list file's, by name, when it was read
    bool recent = false;  // written just before it was read: read again at the recheck
    const ListIndex *index() const { return shared != nullptr ? shared->index : nullptr; }
};

// The loaded policy as one immutable record, shared by every check that runs on it and
// released by the last of them.
struct PolicySnapshot {
    std::atomic<long> references{1};
    // The policy files it was read from, the main file first, each once.
    WatchedFile *files = nullptr;
    std::size_t file_count = 0;
    std::size_t file_room = 0;
    std::uint64_t loaded_at = 0;
    std::uint64_t recheck_at = 0;  // not 0: read again from then on (settle_ms)
    std::uint64_t retry_ms = 0;    // when it failed: the pause before the next attempt
    bool usable = false;
    char failure[event_text_limit] = "";  // when it failed: the event text
    char fingerprint[Sha256::hex_size] = "";  // when usable; empty when it has no text
    PolicyParams params{};
    // The filter the policy names, as it was when the policy was loaded: looked at by name at
    // every call (each lookup reads it anew), so that a replaced filter is logged.
    FileStamp filter_stamp;
    const char *filter_problem = nullptr;  // why it cannot be used; nullptr when it can
    std::uint64_t filter_entries = 0;
    // The indexes of its lists, each read once and again when its file changes. A list that
    // cannot be read refuses every password; it is tried again after the pauses of a failed
    // load.
    ListEntry word_list;
    ListEntry deny_list;

    PolicySnapshot();
    ~PolicySnapshot();
    PolicySnapshot(const PolicySnapshot &) = delete;
    PolicySnapshot &operator=(const PolicySnapshot &) = delete;
};

class PasswordJudge {
  public:
    // `version`: the package's version, for the start event.
    PasswordJudge(const Seams &seams, const char *version) noexcept;
    ~PasswordJudge();
    PasswordJudge(const PasswordJudge &) = delete;
    PasswordJudge &operator=(const PasswordJudge &) = delete;

    // The package starts: its start event, and the policy loaded at once, so that its event
    // tells from the start what is enforced. Never fails.
    void start() noexcept;

    // True when the password may be set. Refusals, policy failures and faults go to the event
    // log. Safe on any number of threads at once; never throws, and a fault inside refuses.
    bool judge(WideText account, WideText full_name, WideText password) noexcept;

    // How many times the policy was loaded (for tests).
    unsigned long load_count() noexcept;

  private:
    struct Call;
    struct Pending;

    void judge_call(Call &call, WideText account, WideText full_name, WideText password);
    PolicySnapshot *policy_for(Call &call);
    PolicySnapshot *acquire() noexcept;
    void release(PolicySnapshot *snapshot) noexcept;
    void publish(PolicySnapshot *snapshot) noexcept;
    bool fresh(const PolicySnapshot &snapshot) noexcept;
    PolicySnapshot *reload(PolicySnapshot *previous, Pending &pending);
    PolicySnapshot *load(const PolicySnapshot *previous, Pending &pending);
    bool read_policy(PolicySnapshot &policy, const char *path, const FileStamp &main_stamp,
                     char **reason, bool *held);
    bool accept(PolicySnapshot &policy, const PolicySnapshot *previous, std::uint64_t read_from,
                Pending &pending, char **reason);
    void finish_failure(PolicySnapshot &policy, const PolicySnapshot *previous, Pending &pending);
    PolicySnapshot *failed_by_fault(const Fault &fault, const PolicySnapshot *previous,
                                    Pending &pending);
    bool attach_list(ListEntry &entry, ListKind kind, const char *path, const ListEntry *before,
                     const char *before_path, bool recheck);
    bool write_start_event() noexcept;
    void write(EventKind kind, const char *message) noexcept;
    void write_pending(Pending &pending) noexcept;
    void report_refusal(const char *account, const char *reason);
    void report_fault(const Fault &fault, Phase phase, const char *account) noexcept;
    bool first_of_its_kind(std::uint32_t code) noexcept;
    void point(Phase phase);

    Seams seams_;
    const char *version_;

    Lock load_lock_;    // one load at a time: the loader's file chain is process-wide
    Lock policy_lock_;  // guards policy_ and loads_ only, held for a pointer copy
    PolicySnapshot *policy_ = nullptr;
    unsigned long loads_ = 0;

    std::atomic<bool> start_pending_{false};  // the start event is still to be written
    std::atomic<std::uint32_t> faults_logged_[fault_codes_logged] = {};
};

}  // namespace package
