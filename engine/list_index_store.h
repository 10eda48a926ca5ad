// Where list indexes are kept between processes (list_index_file.h), and their use: a process
// that checks one password (a domain controller's check script, a script calling the tool)
// reads the index a previous one wrote instead of indexing the list again.
//
// The folder is the caller's own cache folder, made (mode 0700) when an index is first kept:
// TOLVANIC_CACHE_DIR when set, else $XDG_CACHE_HOME/tolvanic, else $HOME/.cache/tolvanic, else
// the account's home folder's .cache/tolvanic (a check script may run without HOME; XDG_CACHE_HOME
// and HOME count only when they are folders the effective user owns); on
// Windows %LOCALAPPDATA%\Tolvanic\cache. Never beside the list: a list may lie in a folder
// that others can write. A folder is used only when it is a folder owned by the effective
// user that no one else may write, and an index file in it only when it is a regular file
// with one link, owned by that user and writable by no one else; anything else is neither
// read nor replaced, and the index is built in memory as without a folder.
#pragma once

#include <cstddef>

#include "engine/list_index.h"

// The cache folder described above (not made yet); false when there is none. `folder` holds
// `size` bytes.
bool list_index_store_folder(char *folder, std::size_t size) noexcept;

// The index of the list at `path` as build_list_index gives it. With a folder (not nullptr):
// the index kept there when it is trusted, well-formed and of the list as it is now;
// otherwise the index built from the list and, when it can be kept (ready, the list read to
// its end and settled), written there for the next process: beside its place and then
// renamed over it, so that two processes that build at once each leave a whole file. The new
// file is unnamed until written in full where the system allows; files that writers which have
// gone left under their names are removed by the next writer.
ListIndex *load_or_build_list_index(ListKind kind, const char *path, const char *folder,
                                    const ListIndexOptions &options = {}) noexcept;
