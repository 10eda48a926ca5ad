#include "tools/cuckoo_table.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "engine/filter_format.h"
#include "tools/huge_pages.h"
#include "tools/parallel.h"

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
    std::free(bytes_);
    bytes_ = nullptr;
    buckets_ = 0;
}

bool PackedTable::allocate(std::uint64_t buckets, unsigned capacity) {
    release();
    capacity_ = capacity;
    if (buckets > SIZE_MAX / bucket_bytes)
        return false;
    bytes_ = static_cast<unsigned char *>(std::calloc(std::size_t(buckets), bucket_bytes));
    if (bytes_ == nullptr)
        return false;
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

// A walk in progress: the entry (or what a bucket kept of it) and the bucket it tries next.
struct Walk {
    std::uint64_t moving;
    std::uint64_t bucket;
    std::uint32_t kicks;
    std::uint32_t done;
};

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDu;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53u;
    return value ^ (value >> 33);
}

// Walks run in rounds over a window of them, so that many threads can take steps at once
// while the result stays what one thread gets. In a round every walk takes one step. The
// walks are first sorted, stably, by the range of buckets that their next bucket lies in (a
// fixed number of ranges, whatever the number of threads); each range is then one task, whose
// walks step in their order on buckets no other task touches. So each bucket sees the same
// steps in the same order on any number of threads, and the window is refilled in the
// entries' order: the table comes out the same.
constexpr std::size_t window = std::size_t(1) << 18;
constexpr std::size_t ranges = 256;
constexpr std::size_t chunk = 8192;  // walks per sorting task

}  // namespace

bool PackedTable::place_remaining(const std::function<bool(FilterEntry &)> &next,
                                  const std::function<void(std::uint64_t)> &placed,
                                  unsigned threads) {
    const std::uint64_t n = buckets_;
    const unsigned capacity = capacity_;
    std::vector<Walk> walks, sorted;
    auto range_of = [n](std::uint64_t bucket) { return std::size_t(bucket * ranges / n); };
    WorkerPool pool(threads);
    std::vector<std::size_t> counts, starts(ranges + 1), alive(ranges);
    std::atomic<bool> too_long{false};
    std::uint64_t finished = 0;
    bool more = true;
    for (;;) {
        while (more && walks.size() < window) {
            FilterEntry entry;
            if (!next(entry)) {
                more = false;
                break;
            }
            const std::uint64_t first = filter_first_bucket(entry.index_value, n);
            walks.push_back({entry.fingerprint, filter_other_bucket(first, entry.fingerprint, n), 0, 0});
        }
        if (walks.empty())
            return true;
        // A few walks are quicker on this thread alone than handed out.
        const bool spread = walks.size() >= 4 * chunk;
        auto each = [&](std::size_t count, const std::function<void(std::size_t)> &task) {
            if (spread) {
                pool.run(count, task);
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    task(i);
            }
        };
        // Sort by range, stably: count per task and range, then place.
        const std::size_t tasks = (walks.size() + chunk - 1) / chunk;
        counts.assign(tasks * ranges, 0);
        each(tasks, [&](std::size_t t) {
            std::size_t *count = &counts[t * ranges];
            const std::size_t end = std::min(walks.size(), (t + 1) * chunk);
            for (std::size_t i = t * chunk; i < end; ++i)
                ++count[range_of(walks[i].bucket)];
        });
        std::size_t position = 0;
        for (std::size_t r = 0; r < ranges; ++r) {
            starts[r] = position;
            for (std::size_t t = 0; t < tasks; ++t) {
                const std::size_t c = counts[t * ranges + r];
                counts[t * ranges + r] = position;
                position += c;
            }
        }
        starts[ranges] = position;
        sorted.resize(walks.size());
        each(tasks, [&](std::size_t t) {
            std::size_t *at = &counts[t * ranges];
            const std::size_t end = std::min(walks.size(), (t + 1) * chunk);
            for (std::size_t i = t * chunk; i < end; ++i)
                sorted[at[range_of(walks[i].bucket)]++] = walks[i];
        });
        // One step for every walk, range by range.
        each(ranges, [&](std::size_t r) {
            const std::size_t begin = starts[r], end = starts[r + 1];
            std::size_t left = 0;
            for (std::size_t i = begin; i < end; ++i) {
                // Asking for the bucket of a later step while this one runs: a quarter faster
                // (bench/filter_build_bench: table_steps).
                if (i + 8 < end)
                    __builtin_prefetch(bytes_ + sorted[i + 8].bucket * bucket_bytes, 1);
                Walk &walk = sorted[i];
                unsigned char *bucket = bytes_ + walk.bucket * bucket_bytes;
                std::uint64_t held[filter_format::max_entries_per_bucket];
                const int count = unpack_bucket(bucket, held);
                if (unsigned(count) < capacity) {
                    held[count] = walk.moving;
                    pack_bucket(held, count + 1, bucket);
                    walk.done = 1;
                    continue;
                }
                ++left;
                if (++walk.kicks > max_kicks) {
                    too_long = true;
                    continue;
                }
                const std::uint64_t pick =
                    ((mix(walk.moving ^ walk.bucket * 0x9E3779B97F4A7C15u ^ walk.kicks) >> 32) * capacity) >> 32;
                std::swap(walk.moving, held[pick]);
                pack_bucket(held, int(capacity), bucket);
                walk.bucket = filter_other_bucket(walk.bucket, walk.moving, n);
            }
            alive[r] = left;
        });
        if (too_long)
            return false;
        // The walks still going, in their sorted order; new ones join behind them.
        position = 0;
        for (std::size_t r = 0; r < ranges; ++r) {
            const std::size_t c = alive[r];
            alive[r] = position;
            position += c;
        }
        finished += sorted.size() - position;
        walks.resize(position);
        each(ranges, [&](std::size_t r) {
            std::size_t to = alive[r];
            for (std::size_t i = starts[r]; i < starts[r + 1]; ++i)
                if (sorted[i].done == 0)
                    walks[to++] = sorted[i];
        });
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
