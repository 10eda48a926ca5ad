// The password filter's judgement: every password that the security authority hands over,
// judged by the system's policy (kept loaded by policy_keeper.h), its refusals logged.
// Portable: everything it asks of the system goes through its seams (seams.h), so that the
// whole logic runs in native tests.
//
// It runs inside the security authority: nothing here throws, blocks on another thread's
// long work when an older policy can serve, or writes an event while it holds a lock; a fault
// that stops a call refuses that password and leaves the next call working.
#pragma once

#include <cstddef>

#include "package/events.h"
#include "package/policy_keeper.h"
#include "package/policy_load.h"
#include "package/seams.h"

namespace package {

// The longest text the security authority can hand over (its length is a 16-bit byte count).
// Longer ones come from nowhere else: a password is refused as too long, a name is cut.
inline constexpr std::size_t longest_text = 32767;

class PasswordJudge {
  public:
    // `version`: the package's version, for the start event.
    PasswordJudge(const Seams &seams, const char *version) noexcept
        : seams_(seams), events_(seams_, version), keeper_(seams_, events_) {}
    PasswordJudge(const PasswordJudge &) = delete;
    PasswordJudge &operator=(const PasswordJudge &) = delete;

    // The package starts: its start event, and the policy loaded at once, so that its event
    // tells from the start what is enforced. Never fails.
    void start() noexcept;

    // True when the password may be set. Refusals, policy failures and faults go to the event
    // log. Safe on any number of threads at once; never throws, and a fault inside refuses.
    bool judge(WideText account, WideText full_name, WideText password) noexcept;

    // How many times the policy was loaded (for tests).
    unsigned long load_count() noexcept { return keeper_.load_count(); }
    // The bytes that the package's list indexes take now (for tests).
    std::size_t lists_held() const noexcept { return keeper_.lists_held(); }

  private:
    struct Call;
    void judge_call(Call &call, WideText account, WideText full_name, WideText password);
    void refuse(Call &call, const char *account, const char *reason);

    Seams seams_;
    EventWriter events_;
    PolicyKeeper keeper_;
};

}  // namespace package
