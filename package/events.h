// The package's events: their texts, and the rules of when each is written. A start event
// that could not be written (the log not yet running while the system starts) goes before
// the next event; a fault of one code is logged once; no event is written while a lock is
// held (the callers see to that).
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
inline constexpr const char internal_failure_reason[] = "check failed";
inline constexpr const char fault_reason[] = "check failed (a fault stopped the check)";

// Account names in events are cut at this many bytes.
inline constexpr std::size_t account_shown_limit = 256;

// Different fault codes logged, at most; later new ones are not logged.
inline constexpr std::size_t fault_codes_logged = 32;

// The text of a failed load, into its snapshot's `failure`: why (`detail`), or the fault
// that stopped it.
void describe_load_failure(PolicySnapshot &policy, const char *detail);
void describe_load_fault(PolicySnapshot &policy, const Fault &fault);

class EventWriter {
  public:
    // `version`: the package's version, for the start event.
    EventWriter(const Seams &seams, const char *version) noexcept
        : seams_(seams), version_(version) {}
    EventWriter(const EventWriter &) = delete;
    EventWriter &operator=(const EventWriter &) = delete;

    // The package starts: its event is due, and written now when the log takes it.
    void started() noexcept;
    // `enforced`: false in pilot mode, where the password was accepted all the same.
    void refused(const char *account, const char *reason, bool enforced = true);
    void policy_failed(const PolicySnapshot &policy) noexcept;
    void policy_loaded(const PolicySnapshot &policy) noexcept;
    // A fault stopped the work at `phase`: its event (once per code), and the refusal of the
    // password of `account` when there was one (nullptr: no password was at stake; `enforced`
    // false: accepted all the same, in pilot mode). Run under a guard of its own: whatever
    // stopped the call may stop its report too.
    void fault(const Fault &fault, Phase phase, const char *account, bool enforced = true) noexcept;

  private:
    bool write_start_event() noexcept;
    void write(EventKind kind, const char *message) noexcept;
    bool first_of_its_kind(std::uint32_t code) noexcept;

    const Seams &seams_;
    const char *version_;
    std::atomic<bool> start_pending_{false};  // the start event is still to be written
    std::atomic<std::uint32_t> faults_logged_[fault_codes_logged] = {};
};

}  // namespace package
