// The package's events: their facts, each an insertion string of the event's message (the
// message table, package/messages.mc, holds the texts), and the rules of when each is written.
// A start event that could not be written (the log not yet running while the system starts)
// goes before the next event; a fault of one code is logged once; no event is written while a
// lock is held (the callers see to that). A password is never one of the facts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "package/guard.h"
#include "package/seams.h"
#include "package/snapshot.h"

namespace package {

// Reason texts of the filter's own, beside those of the check.
inline constexpr const char policy_failure_reason[] = "the password policy cannot be loaded";
inline constexpr const char unrepresentable_reason[] =
    "contains characters that the system's code page cannot represent";
inline constexpr const char nul_reason[] = "contains a NUL character";
inline constexpr const char fault_reason[] = "check failed (a fault stopped the check)";

// Account names in events are cut at this many bytes.
inline constexpr std::size_t account_shown_limit = 256;

// Different fault codes logged, at most; later new ones are not logged.
inline constexpr std::size_t fault_codes_logged = 32;

// The message of each event as the message table holds it: %1, %2, ... its insertion strings,
// %n a line end. nullptr for a kind that has none.
const char *event_template(EventKind kind);

// The message as the log shows it: the template with its strings, cut to fit `size` bytes.
void render_event(EventKind kind, const char *const *strings, std::size_t count, char *out,
                  std::size_t size);

// The failure of a load, into its snapshot: why (`detail`, the loader's reason), or the fault
// that stopped it.
void describe_load_failure(PolicySnapshot &policy, const char *detail);
void describe_load_fault(PolicySnapshot &policy, const Fault &fault);

class EventWriter {
  public:
    // `version`: the package's version, a fact of several events.
    EventWriter(const Seams &seams, const char *version) noexcept
        : seams_(seams), version_(version) {}
    EventWriter(const EventWriter &) = delete;
    EventWriter &operator=(const EventWriter &) = delete;

    // The package starts: its event is due, and written now when the log takes it.
    void started() noexcept;
    // A refusal of the password of `account` by `policy` (nullptr: none could be loaded);
    // `enforced` false in pilot mode, where the password was accepted all the same.
    void refused(const char *account, const char *reason, const PolicySnapshot *policy,
                 bool enforced);
    void policy_failed(const PolicySnapshot &policy) noexcept;
    void policy_loaded(const PolicySnapshot &policy) noexcept;
    // A fault stopped the work at `phase`: its event (once per code), and the refusal of the
    // password of `account` when there was one (nullptr: no password was at stake; `enforced`
    // false: accepted all the same, in pilot mode). Run under a guard of its own: whatever
    // stopped the call may stop its report too.
    void fault(const Fault &fault, Phase phase, const char *account, const PolicySnapshot *policy,
               bool enforced) noexcept;

  private:
    bool write_start_event() noexcept;
    void write(EventKind kind, const char *const *strings, std::size_t count) noexcept;
    bool first_of_its_kind(std::uint32_t code) noexcept;

    const Seams &seams_;
    const char *version_;
    std::atomic<bool> start_pending_{false};  // the start event is still to be written
    std::atomic<std::uint32_t> faults_logged_[fault_codes_logged] = {};
};

}  // namespace package
