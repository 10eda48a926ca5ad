// The per-platform part of list_index_store.h: the cache folder, and the opening and writing
// of the files in it with the checks that make them the caller's own.
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/list_index.h"
#include "engine/list_index_file.h"

// The cache folder's path (not made yet); false when there is none.
bool store_folder(char *folder, std::size_t size);

// The whole file `name` in `folder`, when the folder and the file are trusted (mapped where
// the system can, else read into memory), with its size and how it is held; nullptr otherwise
// (missing included).
void *map_stored_index(const char *folder, const char *name, std::size_t limit,
                       std::size_t *size, IndexBlock *kind);

// Gives back a block that map_stored_index mapped.
void unmap_stored_index(void *block, std::size_t size);

// Writes `index` as the file `name` in a trusted `folder` (made when missing): to a new file
// beside it, then renamed over it. False when it was not written.
bool store_index(const char *folder, const char *name, const ListIndex *index);
