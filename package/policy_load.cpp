#include "package/policy_load.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/alloc.h"
#include "engine/filter_format.h"
#include "engine/list_index.h"
#include "engine/load.h"
#include "engine/policy_bounds.h"
#include "engine/policy_fingerprint.h"
#include "package/events.h"

namespace package {

namespace {

// A time less than the settling time away from `now`, either side.
bool recent(std::uint64_t time, std::uint64_t now, std::uint64_t ticks) {
    return time + ticks > now && time < now + ticks;
}

// The loader's check of every policy file before it opens it, nested ones too: the local-disk
// rule. A fault point of test builds: a fault there stops the load inside the engine's loader,
// with the files before it still being read.
const char *check_policy_path(void *context, const char *path) {
    const Seams &seams = *static_cast<const Seams *>(context);
    fault_point(seams, Phase::loading);
    return seams.paths.refuse(path);
}

// Whether the file looked at in `stamp` was written or made less than `ticks` from `now`.
bool still_changing(const FileStamp &stamp, std::uint64_t now, std::uint64_t ticks) {
    return stamp.present && (recent(stamp.write_time, now, ticks) || recent(stamp.change_time, now, ticks));
}

// The hold-still time in the units of the file system's clock.
std::uint64_t hold_still_ticks(const Seams &seams) {
    return seams.clock.file_ticks_per_second() * seams.hold_still_ms / 1000;
}

}  // namespace

bool held_still(const PolicySnapshot &snapshot, const Seams &seams, const FilesSeen &seen) {
    const std::uint64_t now = seams.clock.file_time();
    const std::uint64_t ticks = hold_still_ticks(seams);
    for (std::size_t i = 0; i < snapshot.file_count; ++i) {
        FileStamp stamp;
        if (i < seen.same)
            stamp = snapshot.files[i].stamp;  // this call saw it unchanged
        else if (i == seen.same && seen.changed)
            stamp = seen.next;
        else
            stamp = seams.files.stamp(snapshot.files[i].path);
        if (still_changing(stamp, now, ticks))
            return false;
    }
    return true;
}

// Reads the policy files into the snapshot's record and watches each of them, also those of a
// failed load, since mending any of them is news. False with *reason (owned, or nullptr when
// memory was lacking); *held when the main file is there and yet could not be opened.
bool PolicyLoader::read_policy(PolicySnapshot &policy, const char *path,
                                const FileStamp &main_stamp, char **reason, bool *held) {
    *held = false;
    LoadSources sources;
    LoadOptions options;
    options.check_path = check_policy_path;
    options.check_context = const_cast<Seams *>(&seams_);
    options.sources = &sources;
    LoadResult result;
    const bool loaded = load_params_with(&policy.params, reason, path, &options, &result) == 0;
    bool watched = make_room(policy, policy.file_count + 1 + sources.count) &&
                   watch(policy, path, main_stamp);
    for (std::size_t i = 0; watched && i < sources.count; ++i) {
        const char *source = sources.files[i].path;
        if (std::strcmp(source, path) != 0)
            watched = watch(policy, source, seams_.files.stamp(source));
    }
    free_load_sources(&sources);
    // The mode holds in a policy that fails to load too, when a word before the failure set it.
    const unsigned int flags = loaded ? policy.params.conversation.flags : result.flags_read;
    policy.pilot = (flags & conversation_flag::pilot) != 0;
    if (!loaded) {
        *held = result.failure == LoadFailure::cannot_open && result.level == 0;
        return false;
    }
    // A loader may hand back a text on success too; it is not a failure.
    std::free(*reason);
    *reason = nullptr;
    return watched;
}

PolicySnapshot *PolicyLoader::load(const PolicySnapshot *previous, LoadNews &news) {
    fault_point(seams_, Phase::loading);
    PolicySnapshot *policy = new_snapshot();
    if (policy == nullptr)
        return nullptr;
    // Known until it is returned: a fault on the way leaves it to drop_unfinished.
    unfinished_ = policy;
    read_into(*policy, previous, news);
    unfinished_ = nullptr;
    return policy;
}

void PolicyLoader::drop_unfinished() noexcept {
    PolicySnapshot *unfinished = unfinished_;
    // Forgotten first: a fault while it is released leaves it, never releases it twice.
    unfinished_ = nullptr;
    release(unfinished);
}

void PolicyLoader::read_into(PolicySnapshot &snapshot, const PolicySnapshot *previous,
                             LoadNews &news) {
    PolicySnapshot *policy = &snapshot;
    news.policy = policy;
    const char *path = seams_.files.main_path();
    // Looked at before it is read: a change while it is read shows at the next call.
    const FileStamp main_stamp = path != nullptr ? seams_.files.stamp(path) : FileStamp{};
    const std::uint64_t read_from = seams_.clock.file_time();
    char *reason = nullptr;
    const char *detail = "Can't get the System Directory";
    if (path != nullptr) {
        for (int attempt = 1;; ++attempt) {
            bool held = false;
            const bool read = read_policy(*policy, path, main_stamp, &reason, &held);
            // With a policy before it, a file still changing is not believed, loaded or not:
            // its stamp must be the same after the read, and old enough. The stamps just
            // recorded are those of now: the main file's is looked at again here, the others
            // were looked at after they were read.
            if (previous != nullptr &&
                (!(seams_.files.stamp(path) == main_stamp) ||
                 (main_stamp.present &&
                  !held_still(*policy, seams_, FilesSeen{policy->file_count, false, {}})))) {
                std::free(reason);
                policy->unsettled = true;
                return;
            }
            if (read) {
                if (accept(*policy, previous, read_from, news, &reason))
                    return;
                break;
            }
            // A file that is there and yet cannot be opened is most likely held by the
            // program that is putting it in place, for a moment.
            if (attempt == open_attempts || !main_stamp.present || !held)
                break;
            std::free(reason);
            reason = nullptr;
            policy->pilot = false;
            free_params(&policy->params);
            reset_params(&policy->params);
            seams_.clock.pause(open_pause_ms);
        }
        detail = reason != nullptr ? reason : "Out of memory";
    }
    describe_load_failure(*policy, detail);
    std::free(reason);
    if (path != nullptr && policy->file_count == 0 && make_room(*policy, 1))
        watch(*policy, path, main_stamp);
    finish_failure(*policy, previous, news);
}

// A policy that loaded: its fingerprint, its clamping, the local-disk rule for the files it
// names. False with *reason when one of those files may not be read (nullptr: memory was
// lacking).
bool PolicyLoader::accept(PolicySnapshot &policy, const PolicySnapshot *previous,
                           std::uint64_t read_from, LoadNews &news, char **reason) {
    // The fingerprint is that of the policy as loaded, before the clamping: the text that
    // "tolvanic policy" prints for the same file.
    // A policy that no single file can hold has none; lack of memory fails the load, as it
    // would anywhere else in it.
    char *problem = nullptr;
    if (!policy_fingerprint(&policy.params, policy.fingerprint, &problem)) {
        policy.fingerprint[0] = '\0';
        if (problem == nullptr)
            return false;
        std::free(problem);
    }
    normalize_params(&policy.params);
    const char *named[] = {policy.params.quality.wordlist, policy.params.quality.denylist,
                           policy.params.quality.filter};
    for (const char *file : named) {
        if (file == nullptr)
            continue;
        if (const char *refused = seams_.paths.refuse(file)) {
            *reason = file_error_text("Error opening", file, 0, refused);
            return false;
        }
    }

    // The filter, held for the lookups; its state for the event.
    if (const char *filter = policy.params.quality.filter) {
        policy.filter_stamp = seams_.files.stamp(filter);
        void *memory = engine_alloc(sizeof(FilterReader));
        if (memory == nullptr)
            return false;
        policy.filter_reader = new (memory) FilterReader;
        FilterHeader header{};
        const FilterFault fault = policy.filter_reader->open(filter, &header);
        if (fault == FilterFault::none) {
            policy.filter_entries = header.second_counter - header.first_counter;
        } else {
            policy.filter_problem = filter_fault_text(fault);
        }
    }

    // The lists, each read again only when its file changed or it was written just before it
    // was read; a recheck (below) reads those again.
    const std::uint64_t now = seams_.clock.milliseconds();
    const bool recheck = previous != nullptr && previous->usable && previous->recheck_at != 0 &&
                         now >= previous->recheck_at;
    const ListEntry *words_before = previous != nullptr ? &previous->word_list : nullptr;
    const ListEntry *denied_before = previous != nullptr ? &previous->deny_list : nullptr;
    const bool settles = previous != nullptr && previous->usable;
    if (!attach_list(policy.word_list, ListKind::word_list, policy.params.quality.wordlist,
                     words_before, previous != nullptr ? previous->params.quality.wordlist : nullptr,
                     recheck, settles) ||
        !attach_list(policy.deny_list, ListKind::deny_list, policy.params.quality.denylist,
                     denied_before, previous != nullptr ? previous->params.quality.denylist : nullptr,
                     recheck, settles))
        return false;
    // A list rewritten in place is not believed while it changes: read half written, it would
    // leave out what its writer had not come to yet. The policy before serves until it holds
    // still.
    if (policy.word_list.unsettled || policy.deny_list.unsettled) {
        release_holdings(policy);
        policy.unsettled = true;
        return true;
    }
    fault_point(seams_, Phase::loading);
    // A change whose lists do not fit beside those of the policy that serves is not taken:
    // that policy serves on, and the change is tried again after the pauses of a failed load
    // (by when a call that held an older policy has let its lists go) or when a file changes.
    if (previous != nullptr && previous->usable &&
        (policy.word_list.over_budget || policy.deny_list.over_budget)) {
        const bool words = policy.word_list.over_budget;
        char detail[event_text_limit];
        std::snprintf(detail, sizeof detail,
                      "the %s \"%s\" does not fit into the memory left to the package's lists "
                      "(%zu MiB for all of them together, those of the policy that serves "
                      "included; %zu MiB were left)",
                      words ? "word list" : "deny list",
                      words ? policy.params.quality.wordlist : policy.params.quality.denylist,
                      seams_.lists_memory_limit >> 20,
                      (words ? policy.word_list : policy.deny_list).budget_left >> 20);
        describe_load_failure(policy, detail);
        policy.declined = true;
        policy.loaded_at = now;
        news.failure = true;
        return true;
    }
    // The fingerprint covers what the lists hold, as their indexes read it.
    if (policy.fingerprint[0] != '\0')
        add_list_digests(policy.fingerprint, &policy.params.quality,
                         list_index_digest(policy.word_list.index()),
                         list_index_digest(policy.deny_list.index()));
    if (list_failed(policy.word_list) || list_failed(policy.deny_list)) {
        const bool again = previous != nullptr && previous->usable &&
                           (list_failed(previous->word_list) || list_failed(previous->deny_list));
        policy.retry_ms = again ? std::min(previous->retry_ms * 2, longest_retry_ms) : first_retry_ms;
    }

    // A file written just before it was read is read once more when that moment has passed.
    const std::uint64_t ticks = seams_.clock.file_ticks_per_second() * settle_ms / 1000;
    for (std::size_t i = 0; i < policy.file_count; ++i)
        if (still_changing(policy.files[i].stamp, read_from, ticks))
            policy.recheck_at = now + settle_ms;
    for (ListEntry *list : {&policy.word_list, &policy.deny_list}) {
        list->recent = list->shared != nullptr && still_changing(list->stamp, read_from, ticks);
        if (list->recent)
            policy.recheck_at = now + settle_ms;
    }
    policy.usable = true;
    policy.loaded_at = now;
    // Read again with nothing changed (the files' stamps and the policy the same) is no news.
    news.loaded = !(previous != nullptr && previous->usable && same_stamps(*previous, policy) &&
                       std::strcmp(previous->fingerprint, policy.fingerprint) == 0 &&
                       previous->filter_stamp == policy.filter_stamp &&
                       same_list(previous->word_list, previous->params.quality.wordlist,
                                 policy.word_list, policy.params.quality.wordlist) &&
                       same_list(previous->deny_list, previous->params.quality.denylist,
                                 policy.deny_list, policy.params.quality.denylist));
    return true;
}

// The index of one list of the policy: the one before when it is of the same file, unchanged
// and read (and not due again at a recheck), else a new one. False when memory was lacking.
bool PolicyLoader::attach_list(ListEntry &entry, ListKind kind, const char *path,
                                const ListEntry *before, const char *before_path, bool recheck,
                                bool settles) {
    if (path == nullptr)
        return true;
    // Looked at before it is read: a change while it is read shows at the next call.
    entry.stamp = seams_.files.stamp(path);
    if (before != nullptr && before->shared != nullptr && same_path(before_path, path) &&
        !(recheck && before->recent) && !list_failed(*before) &&
        list_index_is_current(before->index(), kind, path)) {
        share_index(entry, *before);
        return true;
    }
    // With a usable policy before it, a list still changing is not read at all, and one that
    // changed while it was read is let go (accept): that policy serves until the list holds
    // still, as for the policy files.
    // A list that could not be read or held before has nothing better to keep serving.
    if (before != nullptr && same_path(before_path, path) &&
        (list_failed(*before) ||
         (before->shared != nullptr &&
          list_index_figures(before->index()).state == ListIndexState::oversized)))
        settles = false;
    if (settles &&
        still_changing(entry.stamp, seams_.clock.file_time(), hold_still_ticks(seams_))) {
        entry.unsettled = true;
        return true;
    }
    // The settling is the package's own (recent, recheck_at): a file written just before it was
    // read is read once more, not at every call until it is old enough.
    // Within what the package's lists have left: the others, and the one before this while it
    // still serves, keep theirs.
    const std::size_t held = lists_held_.load();
    const std::size_t left = held < seams_.lists_memory_limit ? seams_.lists_memory_limit - held : 0;
    ListIndexOptions options;
    options.settle_seconds = 0;
    options.memory_limit = std::min(seams_.list_memory_limit, left);
    ListIndex *index = build_list_index(kind, path, options);
    if (!own_index(entry, index, &lists_held_))
        return false;
    if (settles && !(seams_.files.stamp(path) == entry.stamp)) {
        entry.unsettled = true;
        return true;
    }
    if (options.memory_limit < seams_.list_memory_limit &&
        list_index_figures(index).state == ListIndexState::oversized) {
        entry.over_budget = true;
        entry.budget_left = left;
    }
    return true;
}

void PolicyLoader::finish_failure(PolicySnapshot &policy, const PolicySnapshot *previous,
                                   LoadNews &news) {
    // A failed policy judges by no list and no filter: what the load took of them before it
    // failed goes now, not when a later load replaces it (till then its lists would stay
    // counted against the lists' bound).
    release_holdings(policy);
    free_params(&policy.params);
    reset_params(&policy.params);
    policy.usable = false;
    policy.recheck_at = 0;
    policy.fingerprint[0] = '\0';
    policy.loaded_at = seams_.clock.milliseconds();
    // The same failure of the same files again is not news; the refusals still are logged.
    const bool again = previous != nullptr && !previous->usable && same_stamps(*previous, policy);
    policy.retry_ms = again ? std::min(previous->retry_ms * 2, longest_retry_ms) : first_retry_ms;
    news.failure = !(again && std::strcmp(previous->failure, policy.failure) == 0);
}

PolicySnapshot *PolicyLoader::failed_by_fault(const Fault &fault, const PolicySnapshot *previous,
                                               LoadNews &news) {
    PolicySnapshot *policy = new_snapshot();
    if (policy == nullptr)
        return nullptr;
    news.policy = policy;
    describe_load_fault(*policy, fault);
    const char *path = seams_.files.main_path();
    if (path != nullptr && make_room(*policy, 1))
        watch(*policy, path, seams_.files.stamp(path));
    finish_failure(*policy, previous, news);
    policy->faults = previous != nullptr && previous->faults != 0 ? previous->faults + 1 : 1;
    if (policy->faults > fault_retries) {
        policy->retry_ms = UINT64_MAX;  // till the policy file changes
    } else {
        policy->retry_ms = fault_first_retry_ms << (policy->faults - 1);
    }
    return policy;
}

}  // namespace package
