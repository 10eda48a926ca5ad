// Induced sorting (SA-IS): suffixes are typed S (smaller than the next suffix) or L (larger);
// once the leftmost S positions (LMS) are in order, two scans place all other suffixes. The
// text is read as symbols byte + 1, with a virtual sentinel 0 after it.
//
// The LMS suffixes are put in order one of two ways. Lines of a list are short, and only the
// order up to a line's NUL matters here, so at the top level they are first sorted as short
// strings (by their first two bytes, then a three-way radix quicksort; in a short text by the
// quicksort alone), which two scans turn into an order of all suffixes that is right up to
// each NUL: a suffix placed by a scan is ordered by its first byte and then by the suffix
// after it, as its text up to the NUL is.
// Lines that repeat long stretches would make that string sort slow, so it stops after a work
// budget of a few byte comparisons per byte of text, and the LMS suffixes are then sorted
// the linear way: the LMS substrings are sorted by the same two scans, named by their order,
// and the string of names, at most half as long, is sorted recursively.
#include "engine/suffix_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/alloc.h"
#include "engine/prefetch.h"

namespace {

using Index = std::int32_t;

// The text at the top level: bytes + 1, then the sentinel.
struct ByteSymbols {
    const unsigned char *text;
    Index last;  // the sentinel's position
    Index operator()(Index i) const { return i == last ? 0 : Index{text[i]} + 1; }
    const void *address(Index i) const { return text + i; }
};

// A reduced problem: names, the last one the unique 0.
struct NameSymbols {
    const Index *names;
    Index operator()(Index i) const { return names[i]; }
    const void *address(Index i) const { return names + i; }
};

// The scans visit positions in suffix order, so each symbol they read is a cache miss;
// asking for it this many entries ahead hides much of the wait.
constexpr Index ahead = 16;

// The string sort of the LMS suffixes gives up after this many steps per byte of text.
constexpr std::size_t sort_budget_per_byte = 32;

// Up to this many LMS suffixes are string-sorted from their first byte: below it the two-byte
// buckets (256 KiB of counts and a pass over them) cost more than they save, a short list's
// index being built several times faster without them.
constexpr Index small_text_suffixes = 1024;

struct Scratch {
    std::size_t limit;
    std::size_t held = 0, peak = 0;
    bool over = false;
    bool fits(std::size_t bytes) {
        over = over || held > limit || bytes > limit - held;
        return !over;
    }
    // Whether `bytes` more would fit, without counting a no as going over.
    bool room(std::size_t bytes) const { return held <= limit && bytes <= limit - held; }
    void take(std::size_t bytes) {
        held += bytes;
        peak = std::max(peak, held);
    }
    void give(std::size_t bytes) { held -= bytes; }
};

// An array from engine_alloc, counted in the scratch while it lives.
template <typename T>
class Block {
public:
    explicit Block(Scratch &scratch) : scratch_(scratch) {}
    ~Block() { release(); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    bool allocate(std::size_t count) {
        release();
        bytes_ = sizeof(T) * count;
        if (!scratch_.fits(bytes_))
            return false;
        data_ = static_cast<T *>(engine_alloc(bytes_));
        if (data_ == nullptr)
            return false;
        scratch_.take(bytes_);
        return true;
    }
    void release() {
        if (data_ != nullptr) {
            std::free(data_);
            scratch_.give(bytes_);
            data_ = nullptr;
        }
    }
    T *data() const { return data_; }

private:
    Scratch &scratch_;
    T *data_ = nullptr;
    std::size_t bytes_ = 0;
};

class Types {
public:
    explicit Types(Scratch &scratch) : bits_(scratch) {}
    bool allocate(Index n) {
        const std::size_t size = static_cast<std::size_t>(n) / 8 + 1;
        if (!bits_.allocate(size))
            return false;
        std::memset(bits_.data(), 0, size);
        return true;
    }
    bool s(Index i) const { return (bits_.data()[i >> 3] >> (i & 7) & 1) != 0; }
    void set_s(Index i) {
        unsigned char &b = bits_.data()[i >> 3];
        b = static_cast<unsigned char>(b | 1u << (i & 7));
    }
    bool lms(Index i) const { return i > 0 && s(i) && !s(i - 1); }

private:
    Block<unsigned char> bits_;
};

template <typename Symbols>
void bucket_bounds(const Symbols &s, Index n, Index *bucket, Index alphabet, bool ends) {
    std::memset(bucket, 0, sizeof(Index) * static_cast<std::size_t>(alphabet));
    for (Index i = 0; i < n; ++i)
        ++bucket[s(i)];
    Index sum = 0;
    for (Index c = 0; c < alphabet; ++c) {
        sum += bucket[c];
        bucket[c] = ends ? sum : sum - bucket[c];
    }
}

// The two scans that place L-type, then S-type suffixes from the LMS suffixes at the ends of
// their buckets. An entry's top bit says whether the suffix before it is still to be placed
// by the scan that reads the entry, so neither scan looks up types: a suffix placed by the L
// scan is L-type, and the one before it is L-type too when its symbol is not smaller; a
// suffix placed by the S scan is S-type, and the one before it S-type too when its symbol is
// not larger. An LMS suffix has an L-type suffix before it by definition.
constexpr std::uint32_t later = 0x80000000u;
constexpr std::uint32_t empty = 0xFFFFFFFFu;

template <typename Symbols>
void induce(std::uint32_t *order, const Symbols &s, Index *bucket, Index n, Index alphabet) {
    bucket_bounds(s, n, bucket, alphabet, false);
    for (Index i = 0; i < n; ++i) {
        if (i + ahead < n && (order[i + ahead] & later) == 0 && order[i + ahead] > 0)
            prefetch(s.address(std::max<Index>(static_cast<Index>(order[i + ahead]) - 2, 0)));
        const std::uint32_t v = order[i];
        if ((v & later) != 0 || v == 0)
            continue;
        const Index j = static_cast<Index>(v) - 1;
        const Index c = s(j);
        const auto placed = static_cast<std::uint32_t>(j);
        order[bucket[c]++] = j > 0 && s(j - 1) >= c ? placed : placed | later;
    }
    bucket_bounds(s, n, bucket, alphabet, true);
    for (Index i = n - 1; i >= 0; --i) {
        if (i >= ahead && order[i - ahead] != empty && (order[i - ahead] & later) != 0)
            prefetch(s.address(std::max<Index>(static_cast<Index>(order[i - ahead] & ~later) - 2, 0)));
        const std::uint32_t v = order[i];
        if (v == empty || (v & later) == 0)
            continue;
        const Index p = static_cast<Index>(v & ~later);
        order[i] = static_cast<std::uint32_t>(p);
        if (p == 0)
            continue;
        const Index j = p - 1;
        const Index c = s(j);
        const auto placed = static_cast<std::uint32_t>(j);
        order[--bucket[c]] = j > 0 && s(j - 1) <= c ? placed | later : placed;
    }
}

// The LMS suffixes of a text of lines sorted as strings up to their NUL byte, within a budget.
// Each position carries a key of four of its bytes, so that the partitions read the text once
// per four bytes of depth rather than once per byte and pass.
class LineSorter {
public:
    LineSorter(const unsigned char *text, Index length, std::size_t budget)
        : text_(text), length_(length), budget_(budget) {}

    // Sorts `count` positions (none of them the sentinel) whose first `depth` bytes are equal,
    // using `keys` (as many entries) as room; false when over budget.
    bool sort(Index *positions, std::uint32_t *keys, Index count, std::size_t depth) {
        const auto n = static_cast<std::size_t>(count);
        load(positions, keys, n, depth);
        sort_from(positions, keys, n, depth);
        return spent_ <= budget_;
    }

    // The byte at depth d of the suffix at p, 0 past its end.
    unsigned at(Index p, std::size_t d) const {
        const std::size_t k = static_cast<std::size_t>(p) + d;
        return k < static_cast<std::size_t>(length_) ? text_[k] : 0;
    }

private:
    // Bytes d to d + 3, the first in the top byte; zeros from the string's end on.
    std::uint32_t key(Index p, std::size_t d) const {
        std::uint32_t k = 0;
        bool ended = false;
        for (std::size_t b = 0; b < 4; ++b) {
            const unsigned c = ended ? 0 : at(p, d + b);
            ended = c == 0;
            k = k << 8 | c;
        }
        return k;
    }
    void load(const Index *a, std::uint32_t *keys, std::size_t n, std::size_t d) {
        spent_ += n;
        for (std::size_t k = 0; k < n; ++k) {
            if (k + ahead < n && static_cast<std::size_t>(a[k + ahead]) + d <
                                     static_cast<std::size_t>(length_))
                prefetch(text_ + a[k + ahead] + d);
            keys[k] = key(a[k], d);
        }
    }

    void sort_from(Index *a, std::uint32_t *keys, std::size_t n, std::size_t d) {
        // Each call works on at most half its caller's share (the largest part is looped on),
        // so the recursion is at most log2 of the count deep.
        while (n > 12 && spent_ <= budget_) {
            spent_ += n;
            const std::uint32_t pivot = median(keys[0], keys[n / 2], keys[n - 1]);
            std::size_t lt = 0, gt = n, i = 0;
            while (i < gt) {
                const std::uint32_t k = keys[i];
                if (k < pivot) {
                    std::swap(a[lt], a[i]);
                    std::swap(keys[lt++], keys[i++]);
                } else if (k > pivot) {
                    --gt;
                    std::swap(a[i], a[gt]);
                    std::swap(keys[i], keys[gt]);
                } else {
                    ++i;
                }
            }
            const std::size_t below = lt, above = n - gt;
            // Strings that end within the key and are equal up to there are sorted.
            const std::size_t equal = (pivot & 0xFF) == 0 ? 0 : gt - lt;
            if (equal > 0)
                load(a + lt, keys + lt, equal, d + 4);
            if (below >= equal && below >= above) {
                sort_from(a + lt, keys + lt, equal, d + 4);
                sort_from(a + gt, keys + gt, above, d);
                n = below;
            } else if (above >= equal) {
                sort_from(a, keys, below, d);
                sort_from(a + lt, keys + lt, equal, d + 4);
                a += gt;
                keys += gt;
                n = above;
            } else {
                sort_from(a, keys, below, d);
                sort_from(a + gt, keys + gt, above, d);
                a += lt;
                keys += lt;
                n = equal;
                d += 4;
            }
        }
        if (spent_ <= budget_)
            insertion(a, keys, n, d);
    }

    void insertion(Index *a, std::uint32_t *keys, std::size_t n, std::size_t d) {
        for (std::size_t i = 1; i < n; ++i) {
            const Index v = a[i];
            const std::uint32_t kv = keys[i];
            std::size_t j = i;
            while (j > 0 && less(v, kv, a[j - 1], keys[j - 1], d)) {
                a[j] = a[j - 1];
                keys[j] = keys[j - 1];
                --j;
            }
            a[j] = v;
            keys[j] = kv;
        }
    }

    bool less(Index x, std::uint32_t kx, Index y, std::uint32_t ky, std::size_t d) {
        ++spent_;
        if (kx != ky)
            return kx < ky;
        if ((kx & 0xFF) == 0)
            return false;
        for (d += 4;; ++d) {
            ++spent_;
            const unsigned a = at(x, d), b = at(y, d);
            if (a != b)
                return a < b;
            if (a == 0)
                return false;
        }
    }

    static std::uint32_t median(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        return std::max(std::min(a, b), std::min(std::max(a, b), c));
    }

    const unsigned char *text_;
    Index length_;
    std::size_t budget_;
    std::size_t spent_ = 0;
};

// The top level's LMS suffixes, sorted as lines into order[0, n1): false when over budget.
bool sort_lms_as_lines(const unsigned char *text, Index n, const Types &t, Index *order,
                       Index *n1_out, Scratch &scratch) {
    // LMS positions are never neighbours, so there are fewer than n / 2 besides the
    // sentinel: they are gathered in text order behind the room where they are then sorted,
    // and their room then holds the keys of the string sort.
    Index n1 = 0;
    for (Index i = 1; i < n - 1; ++i)
        n1 += t.lms(i) ? 1 : 0;
    Index *sorted = order + 1;
    Index *gathered = sorted + n1;
    for (Index i = 1, k = 0; i < n - 1; ++i)
        if (t.lms(i))
            gathered[k++] = i;

    LineSorter sorter(text, n - 1, sort_budget_per_byte * static_cast<std::size_t>(n) + 4096);
    if (n1 <= small_text_suffixes) {
        // The keys take the room of the gathered positions, as below.
        std::memcpy(sorted, gathered, sizeof(Index) * static_cast<std::size_t>(n1));
        if (!sorter.sort(sorted, reinterpret_cast<std::uint32_t *>(gathered), n1, 0))
            return false;
        order[0] = n - 1;
        *n1_out = n1 + 1;
        return true;
    }
    Block<Index> count(scratch);
    if (!scratch.room(65536 * sizeof(Index)) || !count.allocate(65536))
        return false;
    std::memset(count.data(), 0, sizeof(Index) * 65536);
    auto key = [&](Index p) { return sorter.at(p, 0) << 8 | sorter.at(p, 1); };
    for (Index k = 0; k < n1; ++k)
        ++count.data()[key(gathered[k])];
    Index sum = 0;
    for (Index c = 0; c < 65536; ++c) {
        const Index here = count.data()[c];
        count.data()[c] = sum;
        sum += here;
    }
    // By their first two bytes; each count then ends its bucket.
    for (Index k = 0; k < n1; ++k)
        sorted[count.data()[key(gathered[k])]++] = gathered[k];
    for (Index c = 0, first = 0; c < 65536; first = count.data()[c++]) {
        const Index last = count.data()[c];
        // Sorted already when the strings end within the two bytes.
        if (last - first > 1 && (c & 0xFF) != 0 && (c >> 8) != 0 &&
            !sorter.sort(sorted + first, reinterpret_cast<std::uint32_t *>(gathered) + first,
                         last - first, 2))
            return false;
    }
    order[0] = n - 1;
    *n1_out = n1 + 1;
    return true;
}

// `s` has n symbols below `alphabet`; its last one is the unique smallest, 0. `lines` is the
// top level's text, for which the string sort of the LMS suffixes is tried first.
template <typename Symbols>
bool sort_suffixes(const Symbols &s, Index *order, Index n, Index alphabet, Scratch &scratch,
                   const unsigned char *lines) {
    if (n == 1) {
        order[0] = 0;
        return true;
    }
    Types t(scratch);
    if (!t.allocate(n))
        return false;
    t.set_s(n - 1);
    for (Index i = n - 3; i >= 0; --i)
        if (s(i) < s(i + 1) || (s(i) == s(i + 1) && t.s(i + 1)))
            t.set_s(i);

    Block<Index> bucket(scratch);
    Index n1 = 0;
    const bool as_lines = lines != nullptr && n >= 4 &&
                          sort_lms_as_lines(lines, n, t, order, &n1, scratch);
    if (!as_lines) {
        // Stage 1: the LMS substrings in order.
        if (!bucket.allocate(static_cast<std::size_t>(alphabet)))
            return false;
        bucket_bounds(s, n, bucket.data(), alphabet, true);
        for (Index i = 0; i < n; ++i)
            order[i] = -1;
        for (Index i = 1; i < n; ++i)
            if (t.lms(i))
                order[--bucket.data()[s(i)]] = i;
        induce(reinterpret_cast<std::uint32_t *>(order), s, bucket.data(), n, alphabet);
        bucket.release();

        n1 = 0;
        for (Index i = 0; i < n; ++i)
            if (t.lms(order[i]))
                order[n1++] = order[i];

        // Names: equal LMS substrings get equal names, in their sorted order.
        for (Index i = n1; i < n; ++i)
            order[i] = -1;
        Index name = 0, previous = -1;
        for (Index i = 0; i < n1; ++i) {
            if (i + ahead < n1)
                prefetch(s.address(order[i + ahead]));
            const Index position = order[i];
            bool differs = false;
            for (Index d = 0; d < n; ++d) {
                if (previous == -1 || s(position + d) != s(previous + d) ||
                    t.s(position + d) != t.s(previous + d)) {
                    differs = true;
                    break;
                }
                if (d > 0 && (t.lms(position + d) || t.lms(previous + d)))
                    break;
            }
            if (differs) {
                ++name;
                previous = position;
            }
            order[n1 + position / 2] = name - 1;
        }
        for (Index i = n - 1, j = n - 1; i >= n1; --i)
            if (order[i] >= 0)
                order[j--] = order[i];

        // Stage 2: the order of the string of names, which sits at the end of `order`.
        Index *reduced = order + n - n1;
        if (name < n1) {
            if (!sort_suffixes(NameSymbols{reduced}, order, n1, name, scratch, nullptr))
                return false;
        } else {
            for (Index i = 0; i < n1; ++i)
                order[reduced[i]] = i;
        }
        for (Index i = 1, j = 0; i < n; ++i)
            if (t.lms(i))
                reduced[j++] = i;
        for (Index i = 0; i < n1; ++i)
            order[i] = reduced[order[i]];
    }

    // Stage 3: the LMS suffixes in order at the ends of their buckets induce the rest.
    if (!bucket.allocate(static_cast<std::size_t>(alphabet)))
        return false;
    bucket_bounds(s, n, bucket.data(), alphabet, true);
    for (Index i = n1; i < n; ++i)
        order[i] = -1;
    for (Index i = n1 - 1; i >= 0; --i) {
        const Index j = order[i];
        order[i] = -1;
        order[--bucket.data()[s(j)]] = j;
    }
    induce(reinterpret_cast<std::uint32_t *>(order), s, bucket.data(), n, alphabet);
    return true;
}

}  // namespace

SuffixSorting build_suffix_array(const unsigned char *text, std::size_t length,
                                 std::int32_t *order, std::size_t scratch_limit,
                                 std::size_t *scratch_used) {
    if (scratch_used != nullptr)
        *scratch_used = 0;
    if (length > suffix_array_text_limit)
        return SuffixSorting::over_limit;
    if (order == nullptr || (text == nullptr && length > 0))
        return SuffixSorting::lacking_memory;
    const auto n = static_cast<Index>(length + 1);
    Scratch scratch{scratch_limit};
    const bool sorted = sort_suffixes(ByteSymbols{text, n - 1}, order, n, 257, scratch, text);
    if (scratch_used != nullptr)
        *scratch_used = scratch.peak;
    if (sorted)
        return SuffixSorting::sorted;
    return scratch.over ? SuffixSorting::over_limit : SuffixSorting::lacking_memory;
}
