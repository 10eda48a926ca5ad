// The loaded policy as one immutable record, shared by every check that runs on it and
// released by the last of them; the list indexes it holds, shared in turn by the records that
// use the same unchanged list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/filter_reader.h"
#include "engine/list_index.h"
#include "engine/params.h"
#include "engine/sha256.h"
#include "package/guard.h"
#include "package/seams.h"

namespace package {

// Event texts are cut here (a failed load's reason is kept in its record).
inline constexpr std::size_t event_text_limit = 4096;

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
    // The package's count of list index memory, which this one's bytes are part of until it
    // is freed.
    std::atomic<std::size_t> *held = nullptr;
    std::size_t counted = 0;
};

// The index of a word list or deny list that the policy names.
struct ListEntry {
    SharedIndex *shared = nullptr;
    FileStamp stamp;      // the list file's, by name, when it was read
    bool recent = false;  // written just before it was read: read again at the recheck
    // Still changing when a policy before it served: not read, and that policy serves on.
    bool unsettled = false;
    // Too large for the memory the package's lists had left when it was read (not for one
    // list's limit): refuses as a list that cannot be read does, and is tried again as it is.
    bool over_budget = false;
    std::size_t budget_left = 0;  // when over budget: the bytes that were left
    const ListIndex *index() const { return shared != nullptr ? shared->index : nullptr; }
};

struct PolicySnapshot {
    std::atomic<long> references{1};
    // The policy files it was read from, the main file first, each once.
    WatchedFile *files = nullptr;
    std::size_t file_count = 0;
    std::size_t file_room = 0;
    std::uint64_t loaded_at = 0;
    std::uint64_t recheck_at = 0;  // not 0: read again from then on (settle_ms)
    std::uint64_t retry_ms = 0;    // when it failed: the pause before the next attempt
    unsigned int faults = 0;       // stopped by a fault: how many loads in a row were
    bool usable = false;
    // Read while one of its files was still changing, with a policy before it: not published,
    // the one before serves (policy_load.h).
    bool unsettled = false;
    // Read beside a usable policy, but its lists did not fit into what the package's lists had
    // left: not published, the one before serves; `failure` says why.
    bool declined = false;
    // Pilot mode ("mode=pilot"): every password is judged and what would be refused is logged,
    // but nothing is refused. Also in a failed snapshot, when a word read before the failure
    // set it; otherwise a failed snapshot refuses every password.
    bool pilot = false;
    char failure[event_text_limit] = "";  // when it failed: why, the loader's reason
    Fault failure_fault;                  // when a fault stopped the load: which (code not 0)
    char fingerprint[Sha256::hex_size] = "";  // when usable; empty when it has no text
    PolicyParams params{};
    // The filter the policy names, held open from the load on (its header checked once, each
    // lookup reading its buckets only; the file shares deletion, so it can still be replaced)
    // and looked at by name at every call, as the policy files are: a replaced or changed
    // filter reads the policy again, and with it the filter. nullptr when none is named.
    FilterReader *filter_reader = nullptr;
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

// Made and released without operator new, which would throw when memory is lacking.
// new_snapshot: nullptr when memory is lacking; the caller holds the one reference.
PolicySnapshot *new_snapshot() noexcept;
void hold(PolicySnapshot *snapshot) noexcept;
// Gives up one reference (nullptr: nothing); the last one frees the snapshot.
void release(PolicySnapshot *snapshot) noexcept;

// Adds `path` to the snapshot's files unless it is there already; the room for it was made
// with make_room beforehand. False when memory is lacking.
bool watch(PolicySnapshot &snapshot, const char *path, const FileStamp &stamp);
// Room for `count` files in all, the files already there kept.
bool make_room(PolicySnapshot &snapshot, std::size_t count);
// The same files, with the same stamps, in both.
bool same_stamps(const PolicySnapshot &a, const PolicySnapshot &b);

// Gives up what the snapshot holds to judge by: its list indexes (their bytes then no longer
// counted) and its filter. For a snapshot that is kept for the record of its files only.
void release_holdings(PolicySnapshot &snapshot) noexcept;

// Shares `before`'s index with `entry`, which has none yet.
void share_index(ListEntry &entry, const ListEntry &before);
// Gives `entry`, which has none yet, an index of its own, its bytes counted in `held`; false
// (the index freed) when memory is lacking.
bool own_index(ListEntry &entry, ListIndex *index, std::atomic<std::size_t> *held);

// A list named that could not be read, or not within the package's memory for lists.
bool list_failed(const ListEntry &entry);
// The same list, read to the same effect, in both (paths nullptr: no list).
bool same_list(const ListEntry &a, const char *a_path, const ListEntry &b, const char *b_path);
// The index a password is searched through (see snapshot.cpp).
const ListIndex *searched_index(const ListEntry &entry);

}  // namespace package
