#include "engine/list_index_store_platform.h"

// Windows keeps no index between processes yet: Renew Credential checks many passwords in one
// process, and the filter package holds its indexes in memory.
bool store_folder(char *folder, std::size_t) {
    folder[0] = 0;
    return false;
}

void *map_stored_index(const char *, const char *, std::size_t, std::size_t *size,
                       IndexBlock *kind) {
    *size = 0;
    *kind = IndexBlock::allocated;
    return nullptr;
}

void unmap_stored_index(void *, std::size_t) {}

bool store_index(const char *, const char *, const ListIndex *) { return false; }
