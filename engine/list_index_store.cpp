/*
 * Gives the caller a list's index, taken from the cache folder when a kept one fits and built from
 * the list otherwise. The kept file is looked up by a digest of kind and path, then judged against
 * a stamp read from the list as it is now. When any of these steps fails, control falls through to
 * a fresh build, which is also offered for storing.
 */
#include "engine/list_index_store.h"

#include <cstring>

#include "engine/list_file.h"
#include "engine/list_index_file.h"
#include "engine/list_index_store_platform.h"
#include "engine/list_lines.h"
#include "engine/sha256.h"

namespace {

// One file per list and kind: named by a digest of both, so that any path gives a plain name.
void index_name(ListKind kind, const char *path, char name[48]) {
    Sha256 digest;
    const char tag = kind == ListKind::word_list ? 'w' : 'd';
    digest.update(&tag, 1);
    digest.update(path, std::strlen(path));
    unsigned char bytes[Sha256::digest_size];
    digest.finish(bytes);
    // Twenty digest bytes give 40 digits; ".index" and its NUL fill 7 more, so 47 of the 48 bytes
    // are used.
    hex_digits(bytes, 20, name);
    std::memcpy(name + 40, ".index", 7);
}

}  // namespace

bool list_index_store_folder(char *folder, std::size_t size) noexcept {
    if (folder == nullptr || size == 0)
        return false;
    folder[0] = 0;
    return store_folder(folder, size);
}

ListIndex *load_or_build_list_index(ListKind kind, const char *path, const char *folder,
                                    const ListIndexOptions &options) noexcept {
    if (folder == nullptr || path == nullptr || folder[0] == 0)
        return build_list_index(kind, path, options);
    char name[48];
    index_name(kind, path, name);
    std::size_t size = 0;
    IndexBlock held = IndexBlock::allocated;
    if (void *kept = map_stored_index(folder, name, options.memory_limit, &size, &held)) {
        ListFile list(open_list_file(path));
        ListFileStamp stamp;
        if (list && read_list_file_stamp(list.get(), &stamp)) {
            if (ListIndex *index =
                    read_list_index_file(kept, size, held, kind, path, stamp, options))
                return index;
        } else {
            // read_list_index_file was not called on this path, so the block has not been handed
            // on and is given back here.
            release_index_block(kept, size, held);
        }
    }
    ListIndex *index = build_list_index(kind, path, options);
    // The result is not looked at: a failed write leaves this process's index usable, and a later
    // process builds its own.
    store_index(folder, name, index);
    return index;
}
