// A list index kept in a file between processes, so that a process judging one password (a
// domain controller's check script) need not index a list of a million lines again: the
// index's distinct lines, hash table and suffix array as they are in memory, behind a header
// with the stamp of the list file it was built from and a checksum over everything.
//
// The reader believes nothing it reads: every count is bounded by the list file's size and
// the memory limit, every table entry must start a line, every suffix-array entry lie within
// the text, the text end with a line's NUL, the table keep an empty slot, the stamp be the
// list's stamp now and the checksum match. An index file that fails any of these is not used
// (the holder builds the index from the list again and replaces the file). A search of an
// index that passed these checks stays within its arrays whatever their order; that the
// order is right rests on the checksum (against damage) and on the file being trusted as the
// caller's own (list_index_store.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/list_file.h"
#include "engine/list_index.h"

// Writes `index` to `file` from its current position; only a ready index of a list read to its
// end, changed long enough before its build (list_index_is_current could hold), is written.
// False when the index is not such an index or a write failed.
bool write_list_index_file(const ListIndex *index, std::FILE *file) noexcept;

// How the bytes of an index file are held: mapped from the file, or read into memory taken
// with engine_alloc.
enum class IndexBlock : unsigned char { mapped, allocated };

// The index of `kind` for the list at `path` whose stamp is now `stamp`, from the whole content
// of an index file (`size` bytes at `block`, aligned to 8 bytes): nullptr when it is not a
// well-formed index of that list as it is now, or larger than options.memory_limit. The block
// is the index's from the call on: its arrays are the block's bytes, and the block is released
// with it (or at once, on nullptr).
ListIndex *read_list_index_file(void *block, std::size_t size, IndexBlock kind_of_block,
                                ListKind kind, const char *path, const ListFileStamp &stamp,
                                const ListIndexOptions &options = {}) noexcept;

// Sets the stamp (when `stamp` is not nullptr) and the checksum of the index file in `block` as
// the writer would; false when it is too short to hold a header. Tests and the fuzz target
// forge files with it, to show that what the checksum does not catch, the reader does.
bool seal_list_index_file(void *block, std::size_t size, const ListFileStamp *stamp) noexcept;

// Gives back a block as read_list_index_file would.
void release_index_block(void *block, std::size_t size, IndexBlock kind) noexcept;

// The rest of `file` in memory taken with engine_alloc (IndexBlock::allocated), with its size
// in *size; nullptr when it cannot be read or is larger than about `limit`.
void *read_index_block(std::FILE *file, std::size_t limit, std::size_t *size) noexcept;
