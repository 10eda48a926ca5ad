// Reading the system's policy into a new snapshot: its files, their stamps, its fingerprint,
// the local-disk rule for every file it names, its filter's state and its lists' indexes
// (those of the snapshot before kept where their files did not change); a load that fails
// gives a snapshot that refuses, with the text of its event.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "package/guard.h"
#include "package/seams.h"
#include "package/snapshot.h"

namespace package {

// A failed load is tried again even when its files did not change, so that a passing failure
// (memory, a file that its writer still holds while it moves it into place) does not refuse
// passwords for long: first after the shortest pause, then after twice the pause before,
// up to the longest.
inline constexpr std::uint64_t first_retry_ms = 50;
inline constexpr std::uint64_t longest_retry_ms = 5000;
// A fault is no passing failure: the same files fault again, and each fault keeps what the
// stopped load held (nothing is unwound past it, a half-built list index among it). So a load
// stopped by a fault is tried again later, first after this pause and then after twice the
// pause before; after this many faults in a row, only when the policy file changes.
inline constexpr std::uint64_t fault_first_retry_ms = 5000;
inline constexpr unsigned int fault_retries = 8;
// A policy file that is there but cannot be opened is tried this many times more at once,
// this far apart, before the load counts as failed.
inline constexpr int open_attempts = 3;
inline constexpr unsigned int open_pause_ms = 2;
// A file written this shortly before it was read may have changed again within the same tick
// of the file system's clock, which its stamp would not show: the policy is then read once
// more when this time has passed.
inline constexpr std::uint64_t settle_ms = 2000;

// A changed policy file is believed once it has held still: written (or made) at least
// Seams::hold_still_ms before, and the same before and after it was read. Until then the
// policy before it serves: a file rewritten in place is empty or half written for a moment,
// and would otherwise be taken as it stood (an empty file is the defaults). The policy's
// first load, with none before it, takes the file as it is (and reads it again after
// settle_ms when it was that recent).
// What one call saw of a snapshot's files, so that it looks at each of them once: the first
// `same` stood as the snapshot has them, and when `changed`, the one after them had `next`.
struct FilesSeen {
    std::size_t same = 0;
    bool changed = false;
    FileStamp next;
};
// True when every file of `snapshot` that can be looked at was last written or made at least
// the hold-still time before now (in file time); the files `seen` are taken as seen, the
// others are looked at now.
bool held_still(const PolicySnapshot &snapshot, const Seams &seams, const FilesSeen &seen);

// What a load has to tell, written once the load's lock is released.
struct LoadNews {
    PolicySnapshot *policy = nullptr;  // the snapshot the events tell of
    bool failure = false;
    bool loaded = false;
    bool faulted = false;
    Fault fault;
    // A reference held for the events (released once they are written), when the snapshot they
    // tell of is not the one returned.
    PolicySnapshot *held = nullptr;
};

class PolicyLoader {
  public:
    explicit PolicyLoader(const Seams &seams) noexcept : seams_(seams) {}

    // A new snapshot (the caller holds its one reference), usable or failed; nullptr when
    // memory is lacking. `previous`: the snapshot it follows, whose unchanged lists it shares.
    PolicySnapshot *load(const PolicySnapshot *previous, LoadNews &news);
    // A failed snapshot for a load that a fault stopped.
    PolicySnapshot *failed_by_fault(const Fault &fault, const PolicySnapshot *previous,
                                    LoadNews &news);
    // After a fault stopped load(): releases the snapshot it was reading, with the list indexes
    // it had taken (and their bytes in the lists' count), which nothing else would release.
    void drop_unfinished() noexcept;

  private:
    void read_into(PolicySnapshot &policy, const PolicySnapshot *previous, LoadNews &news);
    bool read_policy(PolicySnapshot &policy, const char *path, const FileStamp &main_stamp,
                     char **reason, bool *held);
    bool accept(PolicySnapshot &policy, const PolicySnapshot *previous, std::uint64_t read_from,
                LoadNews &news, char **reason);
    // `settles`: a usable policy serves, so a list still changing is not read (entry.unsettled).
    bool attach_list(ListEntry &entry, ListKind kind, const char *path, const ListEntry *before,
                     const char *before_path, bool recheck, bool settles);
    void finish_failure(PolicySnapshot &policy, const PolicySnapshot *previous, LoadNews &news);

    const Seams &seams_;
    // The snapshot load() is reading, until it returns it (under the keeper's load lock).
    PolicySnapshot *unfinished_ = nullptr;
    // The bytes that the list indexes of every snapshot hold now.
    std::atomic<std::size_t> lists_held_{0};

  public:
    std::size_t lists_held() const noexcept { return lists_held_.load(); }
};

}  // namespace package
