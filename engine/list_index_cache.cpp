#include "engine/list_index_cache.h"

namespace {

const ListIndex *current(ListIndexHandle &held, ListKind kind, const char *path,
                         const ListIndexOptions &options) {
    if (path == nullptr) {
        held.reset();
        return nullptr;
    }
    if (!list_index_is_current(held.get(), kind, path)) {
        held.reset();
        held.reset(build_list_index(kind, path, options));
    }
    return held.get();
}

}  // namespace

ListIndexes ListIndexCache::refresh(const QualityParams *params) noexcept {
    ListIndexes lists;
    if (params == nullptr)
        return lists;
    lists.word_list = current(word_list_, ListKind::word_list, params->wordlist, options_);
    lists.deny_list = current(deny_list_, ListKind::deny_list, params->denylist, options_);
    return lists;
}

const char *ListIndexCache::check_quality(const QualityParams *params, const char *newpass,
                                          const char *oldpass,
                                          const AccountInfo *account) noexcept {
    const ListIndexes lists = refresh(params);
    return check_quality_indexed(params, &lists, newpass, oldpass, account, &filter_);
}
