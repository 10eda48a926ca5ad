// The list indexes of one caller on one thread: the tool and the dialog programs keep one of
// these for as long as they check passwords, and it keeps the indexes of the word list and the
// deny list that the policy names, rebuilding each when its file changes (see list_index.h),
// and the filter file held open (engine/filter_reader.h).
// Not for use by two threads at once; a holder shared between threads keeps its indexes as
// list_index.h describes.
#pragma once

#include "engine/check.h"
#include "engine/filter_reader.h"
#include "engine/list_index.h"
#include "engine/params.h"

class ListIndexCache {
public:
    explicit ListIndexCache(const ListIndexOptions &options = {}) noexcept : options_(options) {}
    ListIndexCache(const ListIndexCache &) = delete;
    ListIndexCache &operator=(const ListIndexCache &) = delete;

    // Indexes of the files that `params` names, each rebuilt when it is not current (an old
    // index is freed before its file is read again). Valid until the next call or the cache's
    // end. Looks at each named file once.
    ListIndexes refresh(const QualityParams *params) noexcept;

    // check_quality, with the list files searched through this cache's indexes and the filter
    // looked up in the held file.
    const char *check_quality(const QualityParams *params, const char *newpass,
                              const char *oldpass, const AccountInfo *account) noexcept;

private:
    ListIndexOptions options_;
    ListIndexHandle word_list_;
    ListIndexHandle deny_list_;
    HeldFilter filter_;
};
