// Indexes of the word-list and deny-list files: each file is read once, when it is first used
// and again whenever it changes, so that a check searches a list of a million lines in
// microseconds instead of reading and searching every line. The answers are those of
// check_dictionary, which reads the files line by line at every check.
//
// Contract
//
// - An index is built from one file by build_list_index and is immutable from then on: any
//   number of threads may read it at once (list_index_is_current, check_dictionary_indexed,
//   check_quality_indexed, the queries below) without a lock. It holds no lock, no
//   thread-local state and nothing that a read changes. Freeing it while another thread reads
//   it is the holder's error: a holder shared between threads keeps its indexes in an
//   immutable record (with the policy they belong to), publishes a new record under its own
//   lock when an index is rebuilt, and frees the old one when its last reader is done
//   (a reference count, as std::shared_ptr keeps).
//
// - Freshness is the holder's part: before a check searches a list it calls
//   list_index_is_current (ListIndexCache: at most once in recheck_milliseconds) and
//   rebuilds the index that is not current. That call opens the file as the check would (a
//   regular file only, never waiting), reads its identity,
//   size, write and change times from the open file and closes it: a file that was replaced,
//   rewritten, truncated, extended or deleted, or that can no longer be opened, makes the
//   index not current, and the rebuilt index of a file that cannot be opened gives
//   "check failed", as the line-by-line search would. An index is also not current when it
//   failed, when a read error cut its file short, or when the file had been changed too
//   recently before the build (its newest time less than settle_seconds before the build
//   began): a write in the same tick of the file system's clock would leave the stamp as it
//   was, so such a file is read again at the next look until its times are old enough (a
//   file dated in the future, until that time has passed).
//
// - Answers. For a ready index the word-list answer is "based on a word list entry" exactly
//   when some line of the file, read by the line rule of check_dictionary (at most 8193
//   bytes without the line end's CRs and LF, a UTF-8 byte-order mark not counted,
//   normalised), refuses the password there; the deny-list answer is "is in deny list"
//   exactly when some line's raw counted bytes equal the password. A file with a line that
//   holds a NUL byte or text after a carriage return, or that is UTF-16, gives "check failed"
//   to every password (read_list_line), as the literal search, which then reads on to the
//   end, does. A read error during the build fails the index (every password gets "check
//   failed"; the literal search, which stops at the error, gives it to every password that
//   no line before the error refuses), and it is read again at the next look. The file is
//   read once: its digest (list_index_digest) is of the very bytes its lines were read from.
//   Paths that are not regular files (a FIFO, a directory,
//   a device) give "check failed"; the literal search would block on a FIFO or read a
//   device without end.
//
// - Memory. An index holds its distinct lines once, each followed by a NUL byte, an open
//   hash table of 8 to 16 bytes per distinct line, and for a word list a suffix array of 4
//   bytes per byte of text: a distinct line of L bytes costs 5 L + 13 to 21 bytes in a word
//   list (58 bytes for lines of 9 bytes) and L + 9 to 17 in a deny list (18). The build also
//   holds the reading buffer (at most the file's size) and, for a word list, about an eighth
//   of its text and (past a few thousand bytes) 260 KiB while it sorts (2.25 bytes a byte for
//   lines that repeat long stretches). It never holds more than options.memory_limit bytes at once, besides a line
//   buffer of 8 KiB and the index record. A file whose index would need more is not
//   indexed: the index records that it is too big (ListIndexState::oversized) and each check
//   then searches that file line by line as check_dictionary does, in constant memory, with
//   the literal answer and the literal cost (about 0.1 s per million lines). Lists of
//   breach corpora belong in a binary filter instead.
//
// - Time. A build reads and sorts about a million lines a second (lines of 8 KiB that repeat
//   long stretches about 7 MB a second). A search costs a few binary searches and judges at
//   most two lines per byte of the password, whatever the list's size: a few microseconds for
//   a list of a million lines.
//
// - Failures. Nothing here throws or blocks. Lack of memory during a build gives an index in
//   the failed state (every password that reaches it gets "check failed") or nullptr when not
//   even the index record could be allocated; nullptr is treated as failed everywhere. Every
//   allocation goes through engine_alloc. The password and its normalised forms are only
//   read, never copied; values derived from them (hashes, probe positions) are wiped before
//   a query returns.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/check.h"
#include "engine/line_rule.h"
#include "engine/params.h"

enum class ListKind : unsigned char { word_list, deny_list };

enum class ListIndexState : unsigned char {
    ready,      // indexed: checks search the index
    failed,     // the file could not be opened or read, a line of it breaks the line rule, or
                // memory was lacking: "check failed"
    oversized,  // too big for the memory limit: checks read the file line by line
};

// 256 MiB: a word list of about four million lines of 9 bytes, a deny list of twelve million.
constexpr std::size_t list_index_default_limit = std::size_t{256} << 20;

struct ListIndexOptions {
    std::size_t memory_limit = list_index_default_limit;
    // A file changed less than this long before a build is read again at the next look.
    unsigned settle_seconds = 2;
    // A holder (ListIndexCache) looks at a list's file at most this often: within this time of
    // its last look it uses the index it has. 0 looks before every check.
    unsigned recheck_milliseconds = 1000;
    // A holder keeps its indexes in this folder between processes (list_index_store.h);
    // nullptr keeps them in memory only.
    const char *store_folder = nullptr;
};

struct ListIndex;

// Reads the list file at `path` and indexes its lines for `kind`. nullptr only when memory
// for the index record itself was lacking. Free with free_list_index.
ListIndex *build_list_index(ListKind kind, const char *path,
                            const ListIndexOptions &options = {}) noexcept;
void free_list_index(ListIndex *index) noexcept;

struct ListIndexFree {
    void operator()(ListIndex *index) const noexcept { free_list_index(index); }
};
using ListIndexHandle = std::unique_ptr<ListIndex, ListIndexFree>;

// True when `index` is a usable index of `kind` built from `path` (compared as texts) and the
// file it names is still the file that was read, unchanged and openable. Opens and closes the
// file; never blocks.
bool list_index_is_current(const ListIndex *index, ListKind kind, const char *path) noexcept;

// True when `index` is an index of `kind` built from `path` (compared as texts), whatever its
// state; looks at no file.
bool list_index_names(const ListIndex *index, ListKind kind, const char *path) noexcept;

// What an index holds, and what its build took.
struct ListIndexFigures {
    ListIndexState state = ListIndexState::failed;
    std::size_t lines = 0;       // lines read, repeats included
    std::size_t distinct = 0;    // distinct counted lines kept
    std::size_t memory = 0;      // bytes held now
    std::size_t build_peak = 0;  // the most bytes the build held at once
    // A failed index of a file whose line `fault_line` the line rule refuses
    // (engine/line_rule.h): every check gives "check failed" until the file changes.
    LineFault fault = LineFault::none;
    std::size_t fault_line = 0;
    // A failed index of the shipped list of common passwords that is not as the build
    // shipped it (engine/recommended.h): "check failed" until the file changes.
    bool altered_common_list = false;
};
// nullptr gives the figures of a failed index.
ListIndexFigures list_index_figures(const ListIndex *index) noexcept;
// The SHA-256 of the bytes the index was built from (64 hexadecimal digits), for the policy's
// fingerprint; nullptr when the file could not be read.
const char *list_index_digest(const ListIndex *index) noexcept;

// The indexes a check searches: each the index of the file the policy names for that list,
// nullptr where the policy names none.
struct ListIndexes {
    const ListIndex *word_list = nullptr;
    const ListIndex *deny_list = nullptr;
};

// check_dictionary with the list files searched through `lists`: the built-in searches, then
// the word list, then the deny list, the first reason ending it. A list that the policy names
// without a matching index in `lists` (nullptr, another kind or another path) gives
// "check failed".
const char *check_dictionary_indexed(const QualityParams *params, const ListIndexes *lists,
                                     const char *normalized, const char *reversed,
                                     const char *password) noexcept;

// The search of one list file of check_dictionary_indexed, the one of `kind` that the policy
// names (nullptr when it names none): nullptr, the list's reason text, or "check failed".
const char *check_list_indexed(const QualityParams *params, const ListIndex *index, ListKind kind,
                               const char *normalized, const char *reversed,
                               const char *password) noexcept;

// check_quality with the list files searched through `lists`: every step as check_quality
// runs it, the dictionary step as check_dictionary_indexed.
const char *check_quality_indexed(const QualityParams *params, const ListIndexes *lists,
                                  const char *newpass, const char *oldpass,
                                  const AccountInfo *account) noexcept;
// The same with the filter step handed in (check_quality_with's FilterStep; nullptr:
// check_filter).
const char *check_quality_indexed(const QualityParams *params, const ListIndexes *lists,
                                  const char *newpass, const char *oldpass,
                                  const AccountInfo *account, FilterStep filter,
                                  void *filter_context) noexcept;
