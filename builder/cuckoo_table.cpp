#include "builder/cuckoo_table.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "engine/filter_format.h"
#include "builder/huge_pages.h"
#include "builder/parallel.h"

namespace {

// Target fill of the table for each bucket capacity: close to what two-choice cuckoo tables
// with buckets of that size can reach, leaving room for the walks to end quickly.
double target_fill(unsigned bucket_capacity) {
    switch (bucket_capacity) {
    case 2: return 0.86;
    case 3: return 0.93;
    default: return 0.951;
    }
}

constexpr std::uint32_t max_kicks = 4000;
constexpr std::size_t bucket_bytes = filter_format::bucket_size;

}  // namespace

std::uint64_t buckets_for(std::uint64_t entries, unsigned bucket_capacity) {
    const double wanted = double(entries) / (bucket_capacity * target_fill(bucket_capacity));
    return std::max<std::uint64_t>(1, std::uint64_t(wanted) + 1);
}

PackedTable::~PackedTable() { release(); }

void PackedTable::release() {
    std::free(block_);
    block_ = nullptr;
    bytes_ = nullptr;
    buckets_ = 0;
}

bool PackedTable::allocate(std::uint64_t buckets, unsigned capacity) {
    static_assert(header_room == filter_format::header_size, "the header's room");
    release();
    capacity_ = capacity;
    if (buckets > (SIZE_MAX - header_room - image_alignment) / bucket_bytes)
        return false;
    const std::size_t image = header_room + std::size_t(buckets) * bucket_bytes;
    // calloc, not a copy of zeros: a large block comes from the system as zero pages.
    block_ = std::calloc(1, image + image_alignment);
    if (block_ == nullptr)
        return false;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block_);
    bytes_ = static_cast<unsigned char *>(block_) + (image_alignment - start % image_alignment) % image_alignment +
             header_room;
    buckets_ = buckets;
    advise_huge_pages(bytes_, std::size_t(buckets) * bucket_bytes);
    return true;
}

std::uint64_t PackedTable::first_value(std::uint64_t bucket) const {
    if (bucket >= buckets_)
        return std::uint64_t(1) << 32;
    return ((bucket << 32) + buckets_ - 1) / buckets_;
}

bool PackedTable::RangeFiller::add(const FilterEntry &entry) {
    const std::uint64_t bucket = filter_first_bucket(entry.index_value, table_.buckets_);
    if (bucket != bucket_) {
        finish();
        bucket_ = bucket;
    }
    if (count_ < table_.capacity_) {
        held_[count_++] = entry.fingerprint;
        return true;
    }
    return overflow_(entry);
}

void PackedTable::RangeFiller::finish() {
    if (count_ > 0)
        pack_bucket(held_, int(count_), table_.bytes_ + bucket_ * bucket_bytes);
    count_ = 0;
}

namespace {

// A walk in progress: the entry (or what a bucket kept of it), the bucket it tries next and
// the range of buckets that one lies in. Sixteen bytes, as the walks are copied every round.
struct Walk {
    std::uint64_t moving;
    std::uint32_t bucket;
    std::uint16_t kicks;  // placed: the walk has ended
    std::uint16_t range;
};
constexpr std::uint16_t placed_walk = 0xFFFF;
static_assert(std::uint32_t(max_kicks) < placed_walk, "a walk's kicks fit beside the mark");

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDu;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53u;
    return value ^ (value >> 33);
}

// Walks run in rounds over a window of them, so that many threads can take steps at once
// while the result stays what one thread gets. In a round every walk takes one step. The
// walks stand grouped by the range of buckets that their next bucket lies in (a fixed number
// of ranges, whatever the number of threads); each range is one task, whose walks step in
// their order on buckets no other task touches, and counts where its walks go next. They are
// then placed in the groups of the next round, in the order of the ranges they come from, new
// walks last. So each bucket sees the same steps in the same order on any number of threads,
// and the window is refilled in the entries' order: the table comes out the same.
constexpr std::size_t window = std::size_t(1) << 18;
constexpr std::size_t ranges = 256;
constexpr std::size_t chunk = 8192;        // new walks per task
constexpr std::size_t ranges_per_task = 16;  // when the next round's places are counted out

}  // namespace

std::size_t PackedTable::placing_memory() {
    // The window's entries, its walks three times over (this round's, the next, the new), and
    // the counts of the walks' destinations.
    return window * (sizeof(FilterEntry) + 3 * sizeof(Walk)) + (window / chunk + 2 * ranges) * ranges * 4;
}

bool PackedTable::place_remaining(const std::function<std::size_t(FilterEntry *, std::size_t)> &next,
                                  const std::function<void(std::uint64_t)> &placed,
                                  unsigned threads) {
    static_assert(filter_format::max_capacity / 4 <= UINT32_MAX, "a bucket number fits a walk");
    static_assert(window <= UINT32_MAX, "a place in the window fits the counts");
    const std::uint64_t n = buckets_;
    const unsigned capacity = capacity_;
    std::vector<Walk> walks, following, fresh;
    // A table holds at most n * capacity entries: a smaller one never needs the whole window,
    // whose memory would be most of a small build's time, and takes them all in its first
    // round as it would with the whole window.
    const std::size_t room = std::size_t(std::min<std::uint64_t>(window, n * capacity + 1));
    // Walks are spread over the threads only from 4 * chunk at once: a table with room for
    // fewer starts none (starting them was most of a small build's time).
    WorkerPool pool(room >= 4 * chunk ? threads : 1);
    std::vector<FilterEntry> entries(room);  // the round's new entries
    // The walks stand in `groups` groups (all the ranges, or one while they are few, which is
    // quicker than handing them out), group g from starts[g].
    std::size_t groups = 1;
    std::vector<std::size_t> starts(ranges + 1, 0), previous(ranges + 1, 0), bases;
    std::vector<std::uint32_t> counts;
    std::atomic<bool> too_long{false};
    std::uint64_t finished = 0;
    bool more = true;
    // One step of a walk: into its bucket when that has room, else it kicks out an entry,
    // which walks on to its other bucket; gave_up after too many kicks.
    enum class Step { in_place, moved, gave_up };
    auto step = [&](Walk &walk) {
        unsigned char *bucket = bytes_ + std::uint64_t(walk.bucket) * bucket_bytes;
        std::uint64_t held[filter_format::max_entries_per_bucket];
        const int held_count = unpack_bucket(bucket, held);
        if (unsigned(held_count) < capacity) {
            held[held_count] = walk.moving;
            pack_bucket(held, held_count + 1, bucket);
            walk.kicks = placed_walk;
            return Step::in_place;
        }
        if (++walk.kicks > max_kicks)
            return Step::gave_up;
        const std::uint64_t pick =
            ((mix(walk.moving ^ std::uint64_t(walk.bucket) * 0x9E3779B97F4A7C15u ^ walk.kicks) >> 32) *
             capacity) >> 32;
        std::swap(walk.moving, held[pick]);
        pack_bucket(held, int(capacity), bucket);
        walk.bucket = std::uint32_t(filter_other_bucket(walk.bucket, walk.moving, n));
        return Step::moved;
    };
    for (;;) {
        const std::size_t alive = starts[groups];
        std::size_t taken = 0;
        while (more && alive + taken < room) {
            const std::size_t got = next(entries.data() + taken, room - alive - taken);
            if (got == 0)
                more = false;
            taken += got;
        }
        if (alive == 0 && taken == 0)
            return true;
        if (!more && taken == 0 && groups == 1 && alive < 4 * chunk) {
            // The last walks, in one group, too few to be spread, with no new ones to come: each
            // round is the step of every walk in its order, the unplaced ones kept in order, as
            // the rounds below would take them, without counting out their places (a walk of
            // thousands of kicks in a small table is thousands of rounds).
            while (!walks.empty()) {
                std::size_t kept = 0;
                for (std::size_t i = 0; i < walks.size(); ++i) {
                    const Step done = step(walks[i]);
                    if (done == Step::gave_up)
                        return false;
                    if (done == Step::in_place)
                        ++finished;
                    else
                        walks[kept++] = walks[i];
                }
                walks.resize(kept);
                if (placed)
                    placed(finished);
            }
            return true;
        }
        const bool spread = alive + taken >= 4 * chunk;
        const std::size_t next_groups = spread ? ranges : 1;
        auto group_of = [n, next_groups](std::uint64_t bucket) {
            return std::uint16_t(bucket * next_groups / n);
        };
        // On the calling thread the task is called as it is: wrapped for the pool, it would be
        // allocated anew four times a round, and a long walk in a small table takes thousands
        // of rounds.
        auto each = [&](std::size_t count, const auto &task) {
            if (spread) {
                pool.run(count, task);
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    task(i);
            }
        };
        // Sources: this round's groups, then the new walks in chunks.
        const std::size_t fresh_tasks = (taken + chunk - 1) / chunk;
        const std::size_t sources = groups + fresh_tasks;
        counts.assign(sources * next_groups, 0);
        fresh.resize(taken);
        // One step for every walk, group by group; where each goes next is counted.
        each(sources, [&](std::size_t source) {
            std::uint32_t *count = &counts[source * next_groups];
            if (source >= groups) {
                const std::size_t end = std::min(taken, (source - groups + 1) * chunk);
                for (std::size_t i = (source - groups) * chunk; i < end; ++i) {
                    const FilterEntry &entry = entries[i];
                    const std::uint64_t first = filter_first_bucket(entry.index_value, n);
                    const std::uint64_t other = filter_other_bucket(first, entry.fingerprint, n);
                    fresh[i] = {entry.fingerprint, std::uint32_t(other), 0, group_of(other)};
                    ++count[fresh[i].range];
                }
                return;
            }
            const std::size_t begin = starts[source], end = starts[source + 1];
            for (std::size_t i = begin; i < end; ++i) {
                // Asking for the bucket of a later step while this one runs: a quarter faster
                // (bench/filter_build_bench: table_steps).
                if (i + 8 < end)
                    __builtin_prefetch(bytes_ + std::uint64_t(walks[i + 8].bucket) * bucket_bytes, 1);
                Walk &walk = walks[i];
                const Step done = step(walk);
                if (done == Step::gave_up)
                    too_long = true;
                if (done != Step::moved)
                    continue;
                walk.range = group_of(walk.bucket);
                ++count[walk.range];
            }
        });
        if (too_long)
            return false;
        // Where each source's walks go in the next round's groups: group by group, and within
        // a group source by source. Counted out in blocks of groups on the threads, each block
        // from the total of the blocks before it.
        previous.swap(starts);
        const std::size_t blocks = (next_groups + ranges_per_task - 1) / ranges_per_task;
        bases.assign(blocks + 1, 0);
        each(blocks, [&](std::size_t b) {
            const std::size_t first = b * ranges_per_task, past = std::min(next_groups, first + ranges_per_task);
            std::size_t total = 0;
            for (std::size_t source = 0; source < sources; ++source)
                for (std::size_t group = first; group < past; ++group)
                    total += counts[source * next_groups + group];
            bases[b + 1] = total;
        });
        for (std::size_t b = 0; b < blocks; ++b)
            bases[b + 1] += bases[b];
        each(blocks, [&](std::size_t b) {
            const std::size_t first = b * ranges_per_task, past = std::min(next_groups, first + ranges_per_task);
            std::size_t position = bases[b];
            for (std::size_t group = first; group < past; ++group) {
                starts[group] = position;
                for (std::size_t source = 0; source < sources; ++source) {
                    std::uint32_t &count = counts[source * next_groups + group];
                    const std::uint32_t c = count;
                    count = std::uint32_t(position);
                    position += c;
                }
            }
        });
        const std::size_t position = bases[blocks];
        starts[next_groups] = position;
        finished += alive - (position - taken);
        following.resize(position);
        each(sources, [&](std::size_t source) {
            std::uint32_t *at = &counts[source * next_groups];
            if (source >= groups) {
                const std::size_t end = std::min(taken, (source - groups + 1) * chunk);
                for (std::size_t i = (source - groups) * chunk; i < end; ++i)
                    following[at[fresh[i].range]++] = fresh[i];
                return;
            }
            for (std::size_t i = previous[source]; i < previous[source + 1]; ++i)
                if (walks[i].kicks != placed_walk)
                    following[at[walks[i].range]++] = walks[i];
        });
        walks.swap(following);
        groups = next_groups;
        if (placed)
            placed(finished);
    }
}

PackedTable::Figures PackedTable::figures(unsigned threshold, unsigned threads) const {
    // A random fingerprint matches an entry with probability 2^-width, and the second bucket
    // is read behind a full first one.
    double chance[65];
    for (int width = 0; width <= 64; ++width)
        chance[width] = std::ldexp(1.0, -width);
    constexpr std::uint64_t block = 1 << 16;
    const std::uint64_t blocks = (buckets_ + block - 1) / block;
    std::vector<double> sums(blocks);
    std::vector<std::uint64_t> full(blocks);
    run_parallel(threads, blocks, [&](std::size_t b) {
        const std::uint64_t first = b * block, past = std::min(buckets_, first + block);
        double sum = 0;
        std::uint64_t full_here = 0;
        for (std::uint64_t i = first; i < past; ++i) {
            std::uint64_t held[filter_format::max_entries_per_bucket];
            const int count = unpack_bucket(bytes_ + i * bucket_bytes, held);
            for (int k = 0; k < count; ++k)
                sum += chance[filter_compare_width(held[k], capacity_)];
            if (count >= 0 && unsigned(count) >= threshold)
                ++full_here;
        }
        sums[b] = sum;
        full[b] = full_here;
    });
    double sum = 0;
    std::uint64_t full_buckets = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        sum += sums[b];
        full_buckets += full[b];
    }
    Figures figures;
    if (buckets_ > 0) {
        const double per_bucket = sum / double(buckets_);
        figures.false_positive_rate =
            per_bucket * (1.0 + double(full_buckets) / double(buckets_));
    }
    return figures;
}
