#include "engine/list_index_cache.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/dictionary.h"
#include "engine/list_file.h"
#include "engine/list_index_store.h"

namespace {

// The dictionary step of check_quality: each list's index is fetched (and refreshed) only when
// the built-in texts and the lists before it have let the password through.
const char *cached_dictionary(const QualityParams *params, const char *normalized,
                              const char *reversed, const char *password, const void *context) {
    // The cache handed itself in through check_quality_with's opaque context.
    auto *cache = const_cast<ListIndexCache *>(static_cast<const ListIndexCache *>(context));
    if (const char *reason = check_builtin_texts(params, normalized, reversed, password))
        return reason;
    for (const ListKind kind : {ListKind::word_list, ListKind::deny_list}) {
        const char *path = kind == ListKind::word_list ? params->wordlist : params->denylist;
        // A list the policy no longer names is let go.
        const ListIndex *index = cache->index_of(kind, path);
        if (path == nullptr)
            continue;
        if (const char *reason =
                check_list_indexed(params, index, kind, normalized, reversed, password))
            return reason;
    }
    return nullptr;
}

// The filter step: the cache's held filter file.
int held_filter(const char *path, const char *password, void *filter) {
    return static_cast<HeldFilter *>(filter)->check(path, password);
}

// A list rewritten in place is empty or half written for a moment, and an index of it then
// lets through what the rest of the list refuses. So a list is read once it has held still: its
// file last written or changed at least this long before, and the same after the read as
// before it.
constexpr std::int64_t hold_still_milliseconds = 250;
// A file that is still changing after this many looks (about two seconds) is not read: every
// check that reaches it fails until it holds still.
constexpr int steady_looks = 8;

}  // namespace

ListIndex *ListIndexCache::read_steady(ListKind kind, const char *path, bool had_lines) noexcept {
    const std::int64_t ticks = list_file_ticks_per_second();
    const std::int64_t hold = hold_still_milliseconds * ticks / 1000;
    bool waited_for_empty = false;
    for (int look = 0; look < steady_looks; ++look) {
        ListFileStamp before;
        if (!read_path_stamp(path, &before))
            return load_or_build_list_index(kind, path, options_.store_folder, options_);
        // A file cut to nothing shows its new size a moment before its new times: a list that
        // had lines and is empty now is looked at again after the hold-still time.
        if (had_lines && before.size == 0 && !waited_for_empty) {
            waited_for_empty = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_still_milliseconds));
            continue;
        }
        // A file dated more than a second ahead of the clock is read as it is (and again at
        // every look until that time has passed, as list_index.h says); one just written may
        // carry a time a little ahead of the coarse clock read here.
        const std::int64_t age =
            list_file_clock() - std::max(before.write_time, before.change_time);
        if (age >= -ticks && age < hold) {
            const std::int64_t wait = std::min(hold - age, hold + ticks / 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(wait * 1000 / ticks + 1));
            continue;
        }
        ListIndex *index = load_or_build_list_index(kind, path, options_.store_folder, options_);
        ListFileStamp after;
        if (read_path_stamp(path, &after) && after == before)
            return index;
        free_list_index(index);
    }
    return nullptr;
}

std::int64_t ListIndexCache::now() const noexcept {
    if (clock_ != nullptr)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const ListIndex *ListIndexCache::index_of(ListKind kind, const char *path) noexcept {
    Held &held = kind == ListKind::word_list ? word_list_ : deny_list_;
    if (path == nullptr) {
        held.index.reset();
        return nullptr;
    }
    const std::int64_t asked = now();
    if (held.index != nullptr && list_index_names(held.index.get(), kind, path) &&
        asked - held.looked < static_cast<std::int64_t>(options_.recheck_milliseconds))
        return held.index.get();
    if (!list_index_is_current(held.index.get(), kind, path)) {
        const bool had_lines = list_index_names(held.index.get(), kind, path) &&
                               list_index_figures(held.index.get()).lines > 0;
        held.index.reset();
        held.index.reset(read_steady(kind, path, had_lines));
    }
    // From the end of the look: a build that took long is not looked at again at once.
    held.looked = now();
    return held.index.get();
}

bool ListIndexCache::keep_between_processes() noexcept {
    if (!list_index_store_folder(folder_, sizeof folder_))
        return false;
    options_.store_folder = folder_;
    return true;
}

ListIndexes ListIndexCache::refresh(const QualityParams *params) noexcept {
    ListIndexes lists;
    if (params == nullptr)
        return lists;
    lists.word_list = index_of(ListKind::word_list, params->wordlist);
    lists.deny_list = index_of(ListKind::deny_list, params->denylist);
    return lists;
}

const char *ListIndexCache::check_quality(const QualityParams *params, const char *newpass,
                                          const char *oldpass,
                                          const AccountInfo *account) noexcept {
    return check_quality_with(params, newpass, oldpass, account, cached_dictionary, this,
                              held_filter, &filter_);
}
