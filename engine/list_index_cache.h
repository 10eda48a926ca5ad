// The list indexes of one caller on one thread: the tool and the dialog programs keep one of
// these for as long as they check passwords, and it keeps the indexes of the word list and the
// deny list that the policy names, rebuilding each when its file changes (see list_index.h).
// A list is read only when a check first reaches the step that searches it (a password refused
// for its length reads none), and its file is looked at again at most once in the options'
// recheck_milliseconds: a change is noticed within that time, and a long run of checks pays
// no system call for the lists' stamps at most checks. It holds the policy's filter file open
// too (engine/filter_reader.h).
// Not for use by two threads at once; a holder shared between threads keeps its indexes as
// list_index.h describes.
#pragma once

#include <cstdint>

#include "engine/check.h"
#include "engine/filter_reader.h"
#include "engine/list_index.h"
#include "engine/params.h"

class ListIndexCache {
public:
    // Milliseconds of a clock that never goes back; the steady clock when nullptr.
    using Clock = std::int64_t (*)();

    explicit ListIndexCache(const ListIndexOptions &options = {}, Clock clock = nullptr) noexcept
        : options_(options), clock_(clock) {}
    ListIndexCache(const ListIndexCache &) = delete;
    ListIndexCache &operator=(const ListIndexCache &) = delete;

    // Indexes of the files that `params` names, each rebuilt when it is not current (an old
    // index is freed before its file is read again). Valid until the next call or the cache's
    // end.
    ListIndexes refresh(const QualityParams *params) noexcept;

    // The index of one list as refresh gives it, the other list left as it is.
    const ListIndex *index_of(ListKind kind, const char *path) noexcept;

    // From now on keeps the indexes in the caller's cache folder between processes
    // (list_index_store.h), when there is one to use: true when there is.
    bool keep_between_processes() noexcept;

    // The indexes held now, without reading or looking at any file.
    ListIndexes held() const noexcept { return {word_list_.index.get(), deny_list_.index.get()}; }

    // check_quality, with the list files searched through this cache's indexes (each list
    // refreshed when the check reaches it) and the filter looked up in the held file.
    const char *check_quality(const QualityParams *params, const char *newpass,
                              const char *oldpass, const AccountInfo *account) noexcept;

private:
    struct Held {
        ListIndexHandle index;
        std::int64_t looked = 0;  // when its file was last looked at
    };
    std::int64_t now() const noexcept;
    // The index of the list once its file holds still (see list_index_cache.cpp); nullptr
    // (every check that reaches it fails) while it keeps changing. `had_lines`: the index it
    // replaces, of the same file, had lines.
    ListIndex *read_steady(ListKind kind, const char *path, bool had_lines) noexcept;

    ListIndexOptions options_;
    Clock clock_;
    char folder_[4096] = {};
    Held word_list_;
    Held deny_list_;
    HeldFilter filter_;
};
