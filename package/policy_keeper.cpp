#include "package/policy_keeper.h"

#include <algorithm>

#include "engine/load.h"

namespace package {

unsigned long PolicyKeeper::load_count() noexcept {
    LockHolder hold(policy_lock_);
    return loads_;
}

PolicySnapshot *PolicyKeeper::acquire() noexcept {
    LockHolder holder(policy_lock_);
    if (policy_ != nullptr)
        hold(policy_);
    return policy_;
}

// Under the load lock.
void PolicyKeeper::publish(PolicySnapshot *snapshot) noexcept {
    release(declined_);
    declined_ = nullptr;
    hold(snapshot);
    PolicySnapshot *old = nullptr;
    {
        LockHolder holder(policy_lock_);
        old = policy_;
        policy_ = snapshot;
        ++loads_;
    }
    release(old);
}

// Whether the snapshot still stands for its files: none of them changed, no recheck or retry
// is due, and its lists are the ones read. `seen`, when given, gets what it saw of the files.
bool PolicyKeeper::fresh(const PolicySnapshot &snapshot, FilesSeen *seen) noexcept {
    const std::uint64_t now = seams_.clock.milliseconds();
    if (snapshot.recheck_at != 0 && now >= snapshot.recheck_at)
        return false;
    for (std::size_t i = 0; i < snapshot.file_count; ++i) {
        const FileStamp stamp = seams_.files.stamp(snapshot.files[i].path);
        if (!(stamp == snapshot.files[i].stamp)) {
            if (seen != nullptr)
                *seen = FilesSeen{i, true, stamp};
            return false;
        }
    }
    if (seen != nullptr)
        seen->same = snapshot.file_count;
    if (!snapshot.usable)
        return now - snapshot.loaded_at < snapshot.retry_ms;
    const char *filter = snapshot.params.quality.filter;
    if (filter != nullptr && !(seams_.files.stamp(filter) == snapshot.filter_stamp))
        return false;
    // A list that could not be read is tried again when its file changes and after pauses, as
    // a failed load is; one that was read stays while its file is the one read.
    const struct {
        const ListEntry &entry;
        ListKind kind;
        const char *path;
    } lists[] = {{snapshot.word_list, ListKind::word_list, snapshot.params.quality.wordlist},
                 {snapshot.deny_list, ListKind::deny_list, snapshot.params.quality.denylist}};
    for (const auto &list : lists) {
        if (list.path == nullptr)
            continue;
        if (list_failed(list.entry)) {
            if (now - snapshot.loaded_at >= snapshot.retry_ms ||
                !(seams_.files.stamp(list.path) == list.entry.stamp))
                return false;
        } else if (!list_index_is_current(list.entry.index(), list.kind, list.path)) {
            return false;
        }
    }
    return true;
}

PolicySnapshot *PolicyKeeper::current() {
    PolicySnapshot *current = acquire();
    FilesSeen seen;
    if (current != nullptr && fresh(*current, &seen))
        return current;
    // A file of the policy still changing: the policy before serves until it holds still.
    if (current != nullptr && !held_still(*current, seams_, seen))
        return current;
    if (current != nullptr && current->usable) {
        if (!load_lock_.try_lock())
            return current;
    } else {
        load_lock_.lock();
    }
    LoadNews news;
    PolicySnapshot *loaded = nullptr;
    // Everything under the lock runs under a guard of its own, so that a fault there cannot
    // leave the lock held.
    auto work = [&] { loaded = reload(current, news); };
    Fault fault;
    if (!seams_.guard.run(work, &fault)) {
        // A fault inside the loader leaves its load under way; the next one starts afresh.
        abandon_active_load();
        // What the stopped load made is let go: its news, and the snapshot it was reading with
        // the list indexes it had taken, which would stay counted against the lists' bound.
        PolicySnapshot *held_for_news = news.held;
        news = LoadNews{};
        news.faulted = true;
        news.fault = fault;
        auto drop = [&] {
            release(held_for_news);
            loader_.drop_unfinished();
        };
        Fault dropping;
        seams_.guard.run(drop, &dropping);
        auto fallback = [&] {
            loaded = loader_.failed_by_fault(fault, current, news);
            if (loaded != nullptr)
                publish(loaded);
        };
        Fault again;
        if (!seams_.guard.run(fallback, &again))
            loaded = nullptr;
    }
    load_lock_.unlock();
    release(current);
    // No event is written while the lock is held.
    tell(news);
    release(news.held);
    if (news.faulted)
        events_.fault(news.fault, Phase::loading, nullptr, nullptr, true);
    return loaded;
}

// Under the load lock. The snapshot returned is held for the caller.
PolicySnapshot *PolicyKeeper::reload(PolicySnapshot *previous, LoadNews &news) {
    // Another thread may have loaded it while this one waited.
    PolicySnapshot *latest = acquire();
    if (latest != nullptr && latest != previous && fresh(*latest))
        return latest;
    release(latest);
    if (previous != nullptr && declined_ != nullptr && declined_stands()) {
        hold(previous);
        return previous;
    }
    PolicySnapshot *loaded = loader_.load(previous, news);
    if (loaded != nullptr && loaded->unsettled) {
        // Read while still changing: not published, and nothing to tell yet.
        release(loaded);
        news = LoadNews{};
        hold(previous);
        return previous;
    }
    if (loaded != nullptr && loaded->declined)
        return decline(loaded, previous, news);
    if (loaded != nullptr)
        publish(loaded);
    return loaded;
}

namespace {

// The same files, lists and filter, with the same stamps, in both.
bool same_change(const PolicySnapshot &a, const PolicySnapshot &b) {
    return same_stamps(a, b) && a.filter_stamp == b.filter_stamp &&
           same_path(a.params.quality.wordlist, b.params.quality.wordlist) &&
           same_path(a.params.quality.denylist, b.params.quality.denylist) &&
           a.word_list.stamp == b.word_list.stamp && a.deny_list.stamp == b.deny_list.stamp;
}

}  // namespace

// Under the load lock: a change whose lists did not fit beside those of `previous`, which
// serves on. The change's lists and filter go at once; its record is kept, and its event is news unless
// the same files were declined before. Returns `previous`, held for the caller.
PolicySnapshot *PolicyKeeper::decline(PolicySnapshot *change, PolicySnapshot *previous,
                                      LoadNews &news) {
    release_holdings(*change);
    const bool again = declined_ != nullptr && same_change(*declined_, *change);
    change->retry_ms = again ? std::min(declined_->retry_ms * 2, longest_retry_ms) : first_retry_ms;
    release(declined_);
    declined_ = change;
    news.failure = !again;
    news.policy = nullptr;
    if (news.failure) {
        hold(change);
        news.policy = news.held = change;
    }
    hold(previous);
    return previous;
}

// Under the load lock: whether the change declined last is still the policy's files as they
// are, and its pause not over.
bool PolicyKeeper::declined_stands() noexcept {
    const PolicySnapshot &change = *declined_;
    if (seams_.clock.milliseconds() - change.loaded_at >= change.retry_ms)
        return false;
    for (std::size_t i = 0; i < change.file_count; ++i)
        if (!(seams_.files.stamp(change.files[i].path) == change.files[i].stamp))
            return false;
    const QualityParams &named = change.params.quality;
    if (named.filter != nullptr && !(seams_.files.stamp(named.filter) == change.filter_stamp))
        return false;
    const struct {
        const char *path;
        const ListEntry &entry;
    } lists[] = {{named.wordlist, change.word_list}, {named.denylist, change.deny_list}};
    for (const auto &list : lists)
        if (list.path != nullptr && !(seams_.files.stamp(list.path) == list.entry.stamp))
            return false;
    return true;
}

void PolicyKeeper::tell(const LoadNews &news) noexcept {
    if (news.policy == nullptr)
        return;
    if (news.failure)
        events_.policy_failed(*news.policy);
    if (news.loaded)
        events_.policy_loaded(*news.policy);
}

}  // namespace package
