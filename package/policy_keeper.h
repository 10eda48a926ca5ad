// The policy that every call judges by: one snapshot at a time, published under a short lock
// and held by each call that uses it; loaded again, by one thread at a time, when one of the
// files it was read from changed or a failed load is due to be tried again. While one thread
// reads a changed policy the one before serves the others: the change then holds a moment
// later, as if it had been made a moment later.
#pragma once

#include "package/events.h"
#include "package/lock.h"
#include "package/policy_load.h"
#include "package/seams.h"
#include "package/snapshot.h"

namespace package {

class PolicyKeeper {
  public:
    PolicyKeeper(const Seams &seams, EventWriter &events) noexcept
        : seams_(seams), events_(events), loader_(seams) {}
    ~PolicyKeeper() {
        release(policy_);
        release(declined_);
    }
    PolicyKeeper(const PolicyKeeper &) = delete;
    PolicyKeeper &operator=(const PolicyKeeper &) = delete;

    // The policy to judge by, held for the caller (who releases it), read again first when it
    // is not current; nullptr when there is none (memory lacking at the first load). The
    // load's events are written before it returns, after its lock is released.
    PolicySnapshot *current();

    // How many times the policy was loaded (for tests).
    unsigned long load_count() noexcept;
    // The bytes that every list index the package holds takes now (for tests).
    std::size_t lists_held() const noexcept { return loader_.lists_held(); }

  private:
    PolicySnapshot *acquire() noexcept;
    void publish(PolicySnapshot *snapshot) noexcept;
    bool fresh(const PolicySnapshot &snapshot, FilesSeen *seen = nullptr) noexcept;
    PolicySnapshot *reload(PolicySnapshot *previous, LoadNews &news);
    PolicySnapshot *decline(PolicySnapshot *change, PolicySnapshot *previous, LoadNews &news);
    bool declined_stands() noexcept;
    void tell(const LoadNews &news) noexcept;

    const Seams &seams_;
    EventWriter &events_;
    PolicyLoader loader_;
    Lock load_lock_;    // one load at a time: the loader's file chain is process-wide
    Lock policy_lock_;  // guards policy_ and loads_ only, held for a pointer copy
    PolicySnapshot *policy_ = nullptr;
    unsigned long loads_ = 0;
    // Under load_lock_: the last change not taken beside policy_, its lists given up (it is
    // kept for the stamps of its files, so that it is not read again before its pause is over
    // unless one of them changes); nullptr once a policy is published.
    PolicySnapshot *declined_ = nullptr;
};

}  // namespace package
