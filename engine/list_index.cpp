// The list index: the distinct counted lines of a list file in one text, each followed by a
// NUL byte, a hash table over them for the whole-line comparisons, and for a word list the
// suffix array of that text for the substring searches.
//
// Why the word-list search may look at a few lines only: is_based_on in word mode refuses a
// password on a line when, for some start i of the searched form, the longest window
// W[i, i+J) found in the line costs the password enough length that is_simple refuses it;
// the cost grows with J, and is_simple only grows more lenient as the credit grows. Let J* be
// the longest such window found in any line, and take a line that holds it: its own longest
// window at i is J*, so its cost at i is at least that of any other line's (a longer window
// costs at least one byte more, which outweighs the byte a non-letter gives back). So the
// file refuses the password exactly when, for some start i whose J* could refuse at all, the
// line holding that J* refuses it. The suffix array gives J* and such a line for each start,
// and that line is judged by the same per-line test as the literal search.
#include "engine/list_index.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/dictionary.h"
#include "engine/list_file.h"
#include "engine/list_index_layout.h"
#include "engine/list_lines.h"
#include "engine/normalize.h"
#include "engine/substring_search.h"
#include "engine/prefetch.h"
#include "engine/recommended.h"
#include "engine/suffix_array.h"
#include "engine/wipe.h"

namespace {

// Index files keep tables placed by this hash: a change needs a new version of their format
// (list_index_file.cpp).
std::uint64_t line_hash(const unsigned char *bytes, std::size_t length) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t k = 0; k < length; ++k) {
        h ^= bytes[k];
        h *= 1099511628211ull;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return h;
}

std::size_t table_slots(std::size_t lines) {
    std::size_t slots = 16;
    while (slots < 2 * lines)
        slots *= 2;
    return slots;
}

// What the suffix sorting holds beside the array itself for lines that do not repeat long
// stretches (see build_suffix_array); for those that do it may need up to 2.25 bytes a byte,
// and where the limit leaves no room for that the list counts as too big.
std::size_t sorting_scratch(std::size_t text_length) {
    return text_length / 8 + 65536 * 4 + 4096;
}

// What a text of `length` bytes and `lines` lines will still need once read.
std::size_t still_needed(ListKind kind, std::size_t length, std::size_t lines) {
    std::size_t needed = table_slots(lines) * sizeof(std::uint32_t);
    if (kind == ListKind::word_list)
        needed += (length + 1) * sizeof(std::int32_t) + sorting_scratch(length);
    return needed;
}

class Builder {
public:
    Builder(ListIndex &index, const ListIndexOptions &options, std::int64_t began)
        : ix_(index), limit_(options.memory_limit), began_(began),
          settle_ticks_(static_cast<std::int64_t>(options.settle_seconds) *
                        list_file_ticks_per_second()) {}

    // Whatever an index that is not ready would hold is given back.
    void keep_only_if_ready() {
        if (ix_.state != ListIndexState::ready) {
            release(ix_.text, ix_.text_capacity);
            release(ix_.table, (ix_.table_mask + 1) * sizeof(std::uint32_t));
            release(ix_.order, (ix_.text_length + 1) * sizeof(std::int32_t));
            ix_.text = nullptr;
            ix_.table = nullptr;
            ix_.order = nullptr;
            ix_.text_length = ix_.text_capacity = ix_.table_mask = 0;
        }
    }

    void run() {
        ListFile file(open_list_file(ix_.path));
        if (!file || !read_list_file_stamp(file.get(), &ix_.stamp))
            return;
        const std::int64_t newest = std::max(ix_.stamp.write_time, ix_.stamp.change_time);
        ix_.settled = newest < began_ - settle_ticks_;
        // One reading gives the lines and the digest of the very bytes they came from: the
        // digest names what is indexed, whatever happens to the file meanwhile. What the lines
        // leave unread (after a refused line, or once the list is too big) is read into the
        // digest alone.
        DigestingListReader reader(file.get());
        const Read got = read_lines(reader);
        std::uint64_t size = 0;
        if (!reader.finish(&size, ix_.digest)) {
            // A read error: nothing of the file is known (it is read again at the next look).
            forget_lines();
            ix_.digest[0] = '\0';
            ix_.complete = false;
            return;
        }
        if (names_common_list(ix_.path) && (size != shipped_common_list.size ||
                                            std::strcmp(ix_.digest, shipped_common_list.sha256) != 0)) {
            // Known for this file as it is: current until it changes.
            forget_lines();
            ix_.altered = true;
            ix_.complete = true;
            return;
        }
        switch (got) {
        case Read::failed:
            return;
        case Read::refused:
            // Known for this file as it is: current until it changes.
            drop_text();
            ix_.complete = true;
            return;
        case Read::oversized:
            drop_text();
            ix_.state = ListIndexState::oversized;
            ix_.complete = true;
            return;
        case Read::done:
            break;
        }
        file.reset();
        if (!fits(still_needed(ix_.kind, ix_.text_length, ix_.lines))) {
            drop_text();
            ix_.state = ListIndexState::oversized;
            return;
        }
        if (!make_table() || (ix_.kind == ListKind::word_list && !sort_suffixes()))
            return;
        ix_.state = ListIndexState::ready;
    }

    std::size_t held() const { return held_; }
    std::size_t peak() const { return peak_; }

private:
    enum class Read { done, failed, oversized, refused };

    bool fits(std::size_t more) const { return held_ <= limit_ && more <= limit_ - held_; }

    void *take(std::size_t bytes) {
        void *memory = engine_alloc(bytes);
        if (memory != nullptr) {
            held_ += bytes;
            peak_ = std::max(peak_, held_);
        }
        return memory;
    }
    void release(void *memory, std::size_t bytes) {
        if (memory != nullptr) {
            std::free(memory);
            held_ -= bytes;
        }
    }

    void drop_text() {
        release(ix_.text, ix_.text_capacity);
        ix_.text = nullptr;
        ix_.text_length = ix_.text_capacity = 0;
    }

    // The text and what was counted of the lines, as if none had been read.
    void forget_lines() {
        drop_text();
        ix_.lines = ix_.longest = 0;
        ix_.fault = LineFault::none;
        ix_.fault_line = 0;
    }

    // Room for `more` bytes of text; false with `oversized_` set when the limit forbids it.
    bool reserve(std::size_t more) {
        if (ix_.text_capacity - ix_.text_length >= more)
            return true;
        std::size_t wanted = ix_.text_length + more;
        wanted = std::max(wanted, ix_.text_capacity + ix_.text_capacity / 2);
        wanted = std::max<std::size_t>(wanted, 4096);
        if (!fits(wanted) || wanted > suffix_array_text_limit) {
            wanted = ix_.text_length + more;
            if (!fits(wanted) || wanted > suffix_array_text_limit) {
                oversized_ = true;
                return false;
            }
        }
        auto *grown = static_cast<unsigned char *>(take(wanted));
        if (grown == nullptr)
            return false;
        if (ix_.text_length > 0)
            std::memcpy(grown, ix_.text, ix_.text_length);
        release(ix_.text, ix_.text_capacity);
        ix_.text = grown;
        ix_.text_capacity = wanted;
        return true;
    }

    Read read_lines(DigestingListReader &reader) {
        WipedBuffer<char> line;
        if (!line.allocate(list_line_size))
            return Read::failed;
        // The file's size bounds its counted text, NUL bytes after the lines included.
        const std::uint64_t expected = ix_.stamp.size + 1;
        const std::size_t first = static_cast<std::size_t>(
            std::min<std::uint64_t>(expected, limit_ / 8 + 1));
        if (!reserve(first))
            return oversized_ ? Read::oversized : Read::failed;
        for (;;) {
            const ListLine got = reader.read_line(line.data(), ix_.lines == 0, &ix_.fault);
            if (got == ListLine::end)
                break;
            if (got == ListLine::refused) {
                ix_.fault_line = ix_.lines + 1;
                return Read::refused;
            }
            if (got == ListLine::error) {
                ix_.complete = false;
                return Read::done;
            }
            if (ix_.kind == ListKind::word_list)
                normalize_text(line.data(), line.data());
            const std::size_t length = std::strlen(line.data());
            if (!reserve(length + 1))
                return oversized_ ? Read::oversized : Read::failed;
            std::memcpy(ix_.text + ix_.text_length, line.data(), length + 1);
            ix_.text_length += length + 1;
            ix_.longest = std::max(ix_.longest, length);
            ++ix_.lines;
            if (!fits(still_needed(ix_.kind, ix_.text_length, ix_.lines)))
                return Read::oversized;
        }
        ix_.complete = true;
        return Read::done;
    }

    // The table of distinct lines; repeats are dropped from the text as they are met.
    bool make_table() {
        const std::size_t slots = table_slots(ix_.lines);
        auto *table = static_cast<std::uint32_t *>(take(slots * sizeof(std::uint32_t)));
        if (table == nullptr)
            return false;
        std::memset(table, 0, slots * sizeof(std::uint32_t));
        ix_.table = table;
        ix_.table_mask = slots - 1;
        // The slots of the next few lines are fetched ahead: each is a cache miss.
        constexpr std::size_t window = 8;
        struct Pending {
            std::size_t offset, length, slot;
        } pending[window];
        std::size_t scanned = 0, queued = 0, done = 0, written = 0;
        auto queue_next = [&] {
            const unsigned char *line = ix_.text + scanned;
            const std::size_t length = std::strlen(reinterpret_cast<const char *>(line));
            const std::size_t slot = line_hash(line, length) & ix_.table_mask;
            prefetch(table + slot);
            pending[queued++ % window] = {scanned, length, slot};
            scanned += length + 1;
        };
        while (queued < window && scanned < ix_.text_length)
            queue_next();
        while (done < queued) {
            const Pending next = pending[done++ % window];
            if (scanned < ix_.text_length)
                queue_next();
            const unsigned char *line = ix_.text + next.offset;
            std::size_t slot = next.slot;
            bool repeat = false;
            for (; table[slot] != 0; slot = (slot + 1) & ix_.table_mask) {
                if (std::strcmp(reinterpret_cast<const char *>(ix_.text + table[slot] - 1),
                                reinterpret_cast<const char *>(line)) == 0) {
                    repeat = true;
                    break;
                }
            }
            if (!repeat) {
                if (written != next.offset)
                    std::memmove(ix_.text + written, line, next.length + 1);
                table[slot] = static_cast<std::uint32_t>(written + 1);
                written += next.length + 1;
                ++ix_.distinct;
            }
        }
        ix_.text_length = written;
        shrink();
        return true;
    }

    // Gives back what repeats and the reading buffer's slack left unused, when it is much.
    void shrink() {
        const std::size_t slots = table_slots(ix_.distinct);
        if (slots * 2 <= ix_.table_mask + 1 && fits(slots * sizeof(std::uint32_t))) {
            auto *table = static_cast<std::uint32_t *>(take(slots * sizeof(std::uint32_t)));
            if (table != nullptr) {
                std::memset(table, 0, slots * sizeof(std::uint32_t));
                for (std::size_t k = 0; k <= ix_.table_mask; ++k) {
                    const std::uint32_t entry = ix_.table[k];
                    if (entry == 0)
                        continue;
                    const unsigned char *line = ix_.text + entry - 1;
                    std::size_t slot =
                        line_hash(line, std::strlen(reinterpret_cast<const char *>(line))) &
                        (slots - 1);
                    while (table[slot] != 0)
                        slot = (slot + 1) & (slots - 1);
                    table[slot] = entry;
                }
                release(ix_.table, (ix_.table_mask + 1) * sizeof(std::uint32_t));
                ix_.table = table;
                ix_.table_mask = slots - 1;
            }
        }
        const std::size_t needed = std::max<std::size_t>(ix_.text_length, 1);
        if (ix_.text_capacity > needed + needed / 8 + 4096 && fits(needed)) {
            auto *text = static_cast<unsigned char *>(take(needed));
            if (text != nullptr) {
                std::memcpy(text, ix_.text, ix_.text_length);
                release(ix_.text, ix_.text_capacity);
                ix_.text = text;
                ix_.text_capacity = needed;
            }
        }
    }

    bool sort_suffixes() {
        const std::size_t order_bytes = (ix_.text_length + 1) * sizeof(std::int32_t);
        if (!fits(order_bytes + sorting_scratch(ix_.text_length))) {
            ix_.state = ListIndexState::oversized;
            return false;
        }
        auto *order = static_cast<std::int32_t *>(take(order_bytes));
        if (order == nullptr)
            return false;
        ix_.order = order;
        std::size_t scratch = 0;
        const SuffixSorting sorted =
            build_suffix_array(ix_.text, ix_.text_length, order, limit_ - held_, &scratch);
        peak_ = std::max(peak_, held_ + scratch);
        if (sorted == SuffixSorting::over_limit)
            ix_.state = ListIndexState::oversized;
        if (sorted != SuffixSorting::sorted)
            return false;
        // The empty suffix, then one starting at each line's NUL byte.
        ix_.first_suffix = 1 + ix_.distinct;
        return true;
    }

    ListIndex &ix_;
    std::size_t limit_;
    std::int64_t began_;
    std::int64_t settle_ticks_;
    std::size_t held_ = 0, peak_ = 0;
    bool oversized_ = false;
};

bool same_path(const ListIndex *index, ListKind kind, const char *path) {
    return index != nullptr && path != nullptr && index->kind == kind && index->path != nullptr &&
           std::strcmp(index->path, path) == 0;
}

// Whether a distinct line equals `key` byte for byte.
bool has_line(const ListIndex &ix, const char *key) {
    std::size_t length = std::strlen(key);
    std::uint64_t h = line_hash(reinterpret_cast<const unsigned char *>(key), length);
    std::size_t slot = h & ix.table_mask;
    bool found = false;
    for (; ix.table[slot] != 0; slot = (slot + 1) & ix.table_mask) {
        if (std::strcmp(reinterpret_cast<const char *>(ix.text + ix.table[slot] - 1), key) == 0) {
            found = true;
            break;
        }
    }
    secure_wipe(&h, sizeof h);
    secure_wipe(&slot, sizeof slot);
    secure_wipe(&length, sizeof length);
    return found;
}

// A range [first, last) of the suffix array whose suffixes share a prefix.
struct Range {
    std::size_t first, last;
    bool empty() const { return first == last; }
};

class Suffixes {
public:
    explicit Suffixes(const ListIndex &ix) : ix_(ix) {}

    Range all() const { return {ix_.first_suffix, ix_.text_length + 1}; }

    // The suffixes of `range` that begin with the `length` bytes of `key` (no NUL among them).
    Range beginning(Range range, const unsigned char *key, std::size_t length) const {
        return narrowed(range, [&](std::size_t entry) { return compare(entry, key, length); });
    }

    // The suffixes of `range` (which share their first `depth` bytes) whose next byte is `c`.
    Range followed_by(Range range, std::size_t depth, unsigned char c) const {
        return narrowed(range,
                        [&](std::size_t entry) { return int{byte(entry, depth)} - int{c}; });
    }

    std::size_t position(std::size_t entry) const {
        return static_cast<std::size_t>(ix_.order[entry]);
    }
    // Bounded, so that an index read from a file can send no search past its text.
    unsigned char byte(std::size_t entry, std::size_t depth) const {
        const std::size_t at = position(entry) + depth;
        return at < ix_.text_length ? ix_.text[at] : 0;
    }

    // The NUL-terminated line that holds text position `at`.
    const char *line_at(std::size_t at) const {
        while (at > 0 && ix_.text[at - 1] != 0)
            --at;
        return reinterpret_cast<const char *>(ix_.text + at);
    }

private:
    // The entries of a sorted range for which `order` is 0; it is below 0 before them and
    // above 0 after them.
    template <typename Order>
    static Range narrowed(Range range, Order order) {
        std::size_t low = range.first, high = range.last;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (order(middle) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        const std::size_t first = low;
        high = range.last;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (order(middle) <= 0)
                low = middle + 1;
            else
                high = middle;
        }
        return {first, low};
    }

    // A suffix's line ends at its NUL byte, which sorts below every byte of a key.
    int compare(std::size_t entry, const unsigned char *key, std::size_t length) const {
        const unsigned char *suffix = ix_.text + position(entry);
        for (std::size_t d = 0; d < length; ++d)
            if (suffix[d] != key[d])
                return suffix[d] < key[d] ? -1 : 1;
        return 0;
    }

    const ListIndex &ix_;
};

// The shortest window that could cost the password enough to refuse it in word mode: a match
// of j bytes takes at least j - m + 1 bytes of length from it. 0 when no window can.
std::size_t shortest_refusing_window(const QualityParams *params, const char *password, int m,
                                     std::size_t length) {
    auto refuses = [&](std::size_t j) {
        return is_simple(params, password, m - static_cast<int>(j) - 1, 0) != 0;
    };
    if (!refuses(length))
        return 0;
    std::size_t low = static_cast<std::size_t>(m), high = length;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (refuses(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

bool word_list_refuses(const ListIndex &ix, const QualityParams *params, const char *normalized,
                       const char *reversed, const char *password) {
    if (has_line(ix, normalized) || has_line(ix, reversed))
        return true;
    const int m = params->match_length;
    if (m == 0)
        return false;
    // is_based_on counts every line as a base then: with a negative match length, and when
    // the searched forms are not the password's own image.
    if (m < 0)
        return ix.lines > 0;
    const std::size_t length = std::strlen(password);
    if (std::strlen(normalized) != length || std::strlen(reversed) != length)
        return ix.longest >= static_cast<std::size_t>(m);
    if (length < static_cast<std::size_t>(m) || ix.longest < static_cast<std::size_t>(m))
        return false;
    const std::size_t shortest = shortest_refusing_window(params, password, m, length);
    if (shortest == 0)
        return false;

    const Suffixes suffixes(ix);
    // Lines already judged; neighbouring starts often find the same one.
    const char *judged[4] = {};
    std::size_t next_judged = 0;
    bool refused = false;
    for (const char *searched : {normalized, reversed}) {
        const auto *w = reinterpret_cast<const unsigned char *>(searched);
        for (std::size_t i = 0; i + shortest <= length && !refused; ++i) {
            Range range = suffixes.beginning(suffixes.all(), w + i, shortest);
            if (range.empty())
                continue;
            std::size_t depth = shortest;
            while (i + depth < length) {
                if (range.last - range.first == 1) {
                    // One suffix left: the rest of the window is read from it directly.
                    while (i + depth < length &&
                           suffixes.byte(range.first, depth) == w[i + depth])
                        ++depth;
                    break;
                }
                const Range longer = suffixes.followed_by(range, depth, w[i + depth]);
                if (longer.empty())
                    break;
                range = longer;
                ++depth;
            }
            const char *line = suffixes.line_at(suffixes.position(range.first));
            if (std::find(std::begin(judged), std::end(judged), line) != std::end(judged))
                continue;
            judged[next_judged++ % 4] = line;
            refused = word_list_line_refuses(params, line, normalized, reversed, password);
        }
        if (refused)
            break;
    }
    return refused;
}

// The literal search of a file too big to index.
const char *search_file(const ListIndex &ix, const QualityParams *params, const char *normalized,
                        const char *reversed, const char *password) {
    ListFile file(open_list_file(ix.path));
    if (!file)
        return check_failed_reason;
    WipedBuffer<char> line;
    if (!line.allocate(list_line_size))
        return check_failed_reason;
    return ix.kind == ListKind::word_list
               ? search_word_list_file(params, file.get(), normalized, reversed, password,
                                       line.data())
               : search_deny_list_file(file.get(), password, line.data());
}

const char *search_list(const ListIndex *ix, ListKind kind, const char *path,
                        const QualityParams *params, const char *normalized,
                        const char *reversed, const char *password) {
    if (!same_path(ix, kind, path))
        return check_failed_reason;
    switch (ix->state) {
    case ListIndexState::failed:
        return check_failed_reason;
    case ListIndexState::oversized:
        return search_file(*ix, params, normalized, reversed, password);
    case ListIndexState::ready:
        break;
    }
    if (kind == ListKind::word_list) {
        if (word_list_refuses(*ix, params, normalized, reversed, password))
            return word_list_reason;
    } else if (has_line(*ix, password)) {
        return deny_list_reason;
    }
    return ix->complete ? nullptr : check_failed_reason;
}

const char *indexed_dictionary(const QualityParams *params, const char *normalized,
                               const char *reversed, const char *password, const void *context) {
    return check_dictionary_indexed(params, static_cast<const ListIndexes *>(context), normalized,
                                    reversed, password);
}

}  // namespace

ListIndex *build_list_index(ListKind kind, const char *path,
                            const ListIndexOptions &options) noexcept {
    const std::int64_t began = list_file_clock();
    void *memory = engine_alloc(sizeof(ListIndex));
    if (memory == nullptr)
        return nullptr;
    auto *index = new (memory) ListIndex;
    index->kind = kind;
    if (path != nullptr)
        index->path = copy_text(path);
    if (index->path != nullptr) {
        Builder builder(*index, options, began);
        builder.run();
        builder.keep_only_if_ready();
        index->memory = builder.held();
        index->build_peak = builder.peak();
    }
    index->memory += sizeof(ListIndex) + (index->path != nullptr ? std::strlen(path) + 1 : 0);
    return index;
}

void free_list_index(ListIndex *index) noexcept {
    if (index == nullptr)
        return;
    std::free(index->path);
    if (index->block != nullptr) {
        release_index_block(index->block, index->block_size, index->block_kind);
    } else {
        std::free(index->text);
        std::free(index->table);
        std::free(index->order);
    }
    index->~ListIndex();
    std::free(index);
}

bool list_index_names(const ListIndex *index, ListKind kind, const char *path) noexcept {
    return same_path(index, kind, path);
}

bool list_index_is_current(const ListIndex *index, ListKind kind, const char *path) noexcept {
    if (!same_path(index, kind, path) ||
        (index->state == ListIndexState::failed && index->fault == LineFault::none &&
         !index->altered) ||
        !index->complete || !index->settled)
        return false;
    ListFile file(open_list_file(path));
    ListFileStamp stamp;
    return file && read_list_file_stamp(file.get(), &stamp) && stamp == index->stamp;
}

ListIndexFigures list_index_figures(const ListIndex *index) noexcept {
    ListIndexFigures figures;
    if (index != nullptr) {
        figures.state = index->state;
        figures.lines = index->lines;
        figures.distinct = index->distinct;
        figures.memory = index->memory;
        figures.build_peak = index->build_peak;
        figures.fault = index->fault;
        figures.fault_line = index->fault_line;
        figures.altered_common_list = index->altered;
    }
    return figures;
}

const char *check_dictionary_indexed(const QualityParams *params, const ListIndexes *lists,
                                     const char *normalized, const char *reversed,
                                     const char *password) noexcept {
    if (params == nullptr || lists == nullptr)
        return check_failed_reason;
    if (const char *reason = check_builtin_texts(params, normalized, reversed, password))
        return reason;
    if (const char *reason = check_list_indexed(params, lists->word_list, ListKind::word_list,
                                                normalized, reversed, password))
        return reason;
    return check_list_indexed(params, lists->deny_list, ListKind::deny_list, normalized, reversed,
                              password);
}

const char *check_list_indexed(const QualityParams *params, const ListIndex *index, ListKind kind,
                               const char *normalized, const char *reversed,
                               const char *password) noexcept {
    if (params == nullptr)
        return check_failed_reason;
    const char *path = kind == ListKind::word_list ? params->wordlist : params->denylist;
    if (path == nullptr)
        return nullptr;
    return search_list(index, kind, path, params, normalized, reversed, password);
}

const char *check_quality_indexed(const QualityParams *params, const ListIndexes *lists,
                                  const char *newpass, const char *oldpass,
                                  const AccountInfo *account) noexcept {
    if (lists == nullptr)
        return check_failed_reason;
    return check_quality_with(params, newpass, oldpass, account, indexed_dictionary, lists);
}

const char *check_quality_indexed(const QualityParams *params, const ListIndexes *lists,
                                  const char *newpass, const char *oldpass,
                                  const AccountInfo *account, FilterStep filter,
                                  void *filter_context) noexcept {
    if (lists == nullptr)
        return check_failed_reason;
    return check_quality_with(params, newpass, oldpass, account, indexed_dictionary, lists,
                              filter, filter_context);
}

const char *list_index_digest(const ListIndex *index) noexcept {
    return index != nullptr && index->digest[0] != '\0' ? index->digest : nullptr;
}
