// The record behind ListIndex, shared by the index's build and search (list_index.cpp) and its
// file (list_index_file.cpp). Not for use elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/list_file.h"
#include "engine/list_index.h"
#include "engine/list_index_file.h"
#include "engine/line_rule.h"
#include "engine/sha256.h"

struct ListIndex {
    ListKind kind = ListKind::word_list;
    ListIndexState state = ListIndexState::failed;
    bool complete = false;  // the file was read to its end without a read error
    bool settled = false;   // its times were old enough when the build began
    // A line the line rule refuses (the index failed: the file cannot be used as it is).
    LineFault fault = LineFault::none;
    std::size_t fault_line = 0;
    // The shipped list of common passwords, not as the build shipped it (the index failed).
    bool altered = false;
    char digest[Sha256::hex_size] = {};  // of the file's bytes; empty when they were not read
    char *path = nullptr;
    ListFileStamp stamp;
    std::size_t lines = 0;     // lines read, repeats included
    std::size_t longest = 0;   // the longest counted line
    std::size_t distinct = 0;  // distinct counted lines
    unsigned char *text = nullptr;  // the distinct lines, each followed by a NUL byte
    std::size_t text_length = 0, text_capacity = 0;
    std::uint32_t *table = nullptr;  // open addressing; a line's text offset + 1, 0 empty
    std::size_t table_mask = 0;
    std::int32_t *order = nullptr;  // word lists: the suffix array of text
    std::size_t first_suffix = 0;   // its first entry that starts inside a line
    // An index read from a file: the block its arrays lie in, given back instead of them.
    void *block = nullptr;
    std::size_t block_size = 0;
    IndexBlock block_kind = IndexBlock::allocated;
    std::size_t memory = 0;         // bytes held
    std::size_t build_peak = 0;     // the most bytes the build held at once
};
