/*
 * Manages the lifetime of policy snapshots and of the list indexes they share, both by reference
 * count. A snapshot starts with one reference and the last release destroys it, which in turn
 * drops its reference on each list index, so an index outlives the snapshot it was first read for
 * while another still uses it. Room for files is made before they are added, and an index is
 * either shared from an earlier entry or wrapped as a new one. The comparisons at the end tell
 * whether two snapshots rest on the same files and lists.
 */
#include "package/snapshot.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/alloc.h"

namespace package {

namespace {

void release_index(SharedIndex *shared) {
    // fetch_sub returns the count before the subtraction: with two holders the first release sees
    // 2 and leaves the index, the second sees 1 and frees it.
    if (shared != nullptr && shared->references.fetch_sub(1) == 1) {
        if (shared->held != nullptr)
            shared->held->fetch_sub(shared->counted);
        free_list_index(shared->index);
        // Built by placement new in engine_alloc's memory, so the destructor is called by hand and
        // the memory goes back through free, not delete.
        shared->~SharedIndex();
        std::free(shared);
    }
}

void free_filter_reader(PolicySnapshot &snapshot) {
    FilterReader *reader = snapshot.filter_reader;
    // Cleared first, so that the destructor finds nothing left to free after release_holdings has
    // run.
    snapshot.filter_reader = nullptr;
    if (reader != nullptr) {
        reader->~FilterReader();
        std::free(reader);
    }
}

// Compares position by position, which lets same_stamps pair the stamps by index; the same paths
// in another order count as different.
bool same_files(const PolicySnapshot &a, const PolicySnapshot &b) {
    if (a.file_count != b.file_count)
        return false;
    for (std::size_t i = 0; i < a.file_count; ++i)
        if (std::strcmp(a.files[i].path, b.files[i].path) != 0)
            return false;
    return true;
}

}  // namespace

PolicySnapshot::PolicySnapshot() { reset_params(&params); }

PolicySnapshot::~PolicySnapshot() {
    free_filter_reader(*this);
    release_index(word_list.shared);
    release_index(deny_list.shared);
    free_params(&params);
    for (std::size_t i = 0; i < file_count; ++i)
        std::free(files[i].path);
    std::free(files);
}

PolicySnapshot *new_snapshot() noexcept {
    void *memory = engine_alloc(sizeof(PolicySnapshot));
    return memory != nullptr ? new (memory) PolicySnapshot : nullptr;
}

void hold(PolicySnapshot *snapshot) noexcept { snapshot->references.fetch_add(1); }

void release(PolicySnapshot *snapshot) noexcept {
    if (snapshot != nullptr && snapshot->references.fetch_sub(1) == 1) {
        snapshot->~PolicySnapshot();
        std::free(snapshot);
    }
}

bool watch(PolicySnapshot &snapshot, const char *path, const FileStamp &stamp) {
    // A path already there keeps its first stamp; the new one is dropped.
    for (std::size_t i = 0; i < snapshot.file_count; ++i)
        if (std::strcmp(snapshot.files[i].path, path) == 0)
            return true;
    char *copy = copy_text(path);
    if (copy == nullptr)
        return false;
    snapshot.files[snapshot.file_count++] = {copy, stamp};
    return true;
}

bool make_room(PolicySnapshot &snapshot, std::size_t count) {
    if (count <= snapshot.file_room)
        return true;
    auto *files = static_cast<WatchedFile *>(engine_alloc(count * sizeof(WatchedFile)));
    if (files == nullptr)
        return false;
    // The path pointers move with their entries, so only the old array is freed, not the texts.
    for (std::size_t i = 0; i < snapshot.file_count; ++i)
        files[i] = snapshot.files[i];
    std::free(snapshot.files);
    snapshot.files = files;
    snapshot.file_room = count;
    return true;
}

bool same_stamps(const PolicySnapshot &a, const PolicySnapshot &b) {
    if (!same_files(a, b))
        return false;
    for (std::size_t i = 0; i < a.file_count; ++i)
        if (!(a.files[i].stamp == b.files[i].stamp))
            return false;
    return true;
}

void release_holdings(PolicySnapshot &snapshot) noexcept {
    for (ListEntry *entry : {&snapshot.word_list, &snapshot.deny_list}) {
        SharedIndex *shared = entry->shared;
        entry->shared = nullptr;
        release_index(shared);
    }
    free_filter_reader(snapshot);
}

void share_index(ListEntry &entry, const ListEntry &before) {
    before.shared->references.fetch_add(1);
    entry.shared = before.shared;
    entry.stamp = before.stamp;
}

bool own_index(ListEntry &entry, ListIndex *index, std::atomic<std::size_t> *held) {
    void *memory = index != nullptr ? engine_alloc(sizeof(SharedIndex)) : nullptr;
    // A null index ends here too, with the entry left untouched.
    if (memory == nullptr) {
        free_list_index(index);
        return false;
    }
    auto *shared = new (memory) SharedIndex;
    shared->index = index;
    shared->held = held;
    shared->counted = list_index_figures(index).memory;
    // Counted and then given to the entry, nothing that can fault between: the snapshot's
    // release, after a fault too, gives back exactly what was counted.
    held->fetch_add(shared->counted);
    entry.shared = shared;
    return true;
}

bool list_failed(const ListEntry &entry) {
    // An entry without an index is not failed, whatever its flags; an oversized index is not
    // either.
    return entry.shared != nullptr &&
           (entry.over_budget || list_index_figures(entry.index()).state == ListIndexState::failed);
}

bool same_list(const ListEntry &a, const char *a_path, const ListEntry &b, const char *b_path) {
    if (!same_path(a_path, b_path))
        return false;
    if (a_path == nullptr)
        return true;
    // Equal stamps are not enough: the same unchanged file may have failed to load once and been
    // read the next time, which the state shows.
    const ListIndexFigures x = list_index_figures(a.index()), y = list_index_figures(b.index());
    return a.stamp == b.stamp && x.state == y.state && x.lines == y.lines &&
           x.distinct == y.distinct;
}

// A list too big to index would be read line by line for every password, work that grows
// with the file on every password of the domain: the package searches no index for it, so
// that step gives "check failed", as for a list it cannot read, and the load's event says why.
const ListIndex *searched_index(const ListEntry &entry) {
    const ListIndex *index = entry.index();
    return list_index_figures(index).state == ListIndexState::oversized ? nullptr : index;
}

}  // namespace package
