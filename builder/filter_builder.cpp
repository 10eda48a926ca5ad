#include "builder/filter_builder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/filter_format.h"
#include "engine/line_rule.h"
#include "engine/wipe.h"
#include "fileio/replace.h"
#include "builder/cuckoo_table.h"
#include "builder/entry_runs.h"
#include "builder/entry_sort.h"
#include "builder/hex_digest.h"
#include "builder/input_chunks.h"
#include "builder/input_file.h"
#include "builder/parallel.h"
#include "builder/reserved_memory.h"
#include "builder/system_memory.h"

namespace {

constexpr std::size_t max_line = std::size_t(1) << 20;
constexpr std::size_t chunk_size = std::size_t(4) << 20;
constexpr std::size_t min_region_entries = 4096;

// A thread's share of the run buffer, filled with the entries it reads; its memory is taken
// a step at a time. A cache line of its own: the count changes with every entry, and a line
// shared with another thread's would go back and forth between them.
struct alignas(64) Region {
    FilterEntry *begin = nullptr;
    std::size_t capacity = 0;
    std::size_t committed = 0;
    std::size_t used = 0;
};

constexpr std::size_t commit_step = (std::size_t(64) << 20) / sizeof(FilterEntry);

}  // namespace

std::uint64_t default_build_memory() {
    return std::max<std::uint64_t>(physical_memory() / 2, std::uint64_t(64) << 20);
}

struct FilterBuilder::State {
    FilterBuildOptions options;
    unsigned threads = 1;
    std::uint64_t memory = 0;
    unsigned threshold = 4;
    bool created = false;
    bool in_memory = false;
    std::vector<unsigned char> image;
    fileio::NewFile out;
    std::unique_ptr<SpillFile> spill;
    std::unique_ptr<EntryRuns> runs;
    ReservedMemory buffer;
    std::vector<Region> regions;
    std::atomic<std::uint64_t> added{0};
    std::atomic<std::uint64_t> below_min_count{0};
    std::uint64_t lines = 0;

    // Splits the run buffer into `count` regions, after `reserved` bytes for other buffers.
    bool make_regions(std::size_t count, std::uint64_t reserved, std::string &error) {
        if (!regions.empty())
            return regions.size() == count || (error = "entries cannot be added in two ways", false);
        std::uint64_t bytes = memory > reserved ? memory - reserved : 0;
        std::uint64_t entries = std::max<std::uint64_t>(bytes / sizeof(FilterEntry),
                                                        min_region_entries * count);
        if (options.run_entries != 0)
            entries = std::uint64_t(options.run_entries) * count;
        entries = std::min<std::uint64_t>(entries, SIZE_MAX / sizeof(FilterEntry));
        // Where the address space is short, less will do.
        while (!buffer.reserve(std::size_t(entries) * sizeof(FilterEntry))) {
            if (entries <= min_region_entries * count) {
                error = "out of memory for the entries";
                return false;
            }
            entries = std::max<std::uint64_t>(entries / 2, min_region_entries * count);
        }
        // Regions start at multiples of the spill file's alignment, so that their runs are
        // written past the cache.
        constexpr std::size_t aligned_entries = fileio::ScratchFile::write_alignment / 4;
        static_assert(aligned_entries * sizeof(FilterEntry) % fileio::ScratchFile::write_alignment == 0,
                      "a multiple of the alignment");
        std::size_t share = std::size_t(entries / count);
        if (share >= 2 * aligned_entries)
            share -= share % aligned_entries;
        regions.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            regions[i] = {static_cast<FilterEntry *>(buffer.data()) + i * share, share, 0, 0};
        return true;
    }

    // Sorts a full region and writes it out as a run.
    bool flush(Region &region, std::string &error) {
        const std::size_t kept = sort_unique(region.begin, region.used);
        region.used = 0;
        return runs->spill(region.begin, kept, error);
    }

    bool add(Region &region, const FilterEntry &entry, std::string &error) {
        if (region.used == region.committed && !make_room(region, error))
            return false;
        region.begin[region.used++] = entry;
        return true;
    }

    // More of the region's memory, or, when it has no more (or the system none to give), a
    // spilled run.
    bool make_room(Region &region, std::string &error) {
        const std::size_t more = std::min(commit_step, region.capacity - region.committed);
        const std::size_t offset = std::size_t(reinterpret_cast<char *>(region.begin + region.committed) -
                                               static_cast<char *>(buffer.data()));
        if (more > 0 && buffer.commit(offset, more * sizeof(FilterEntry))) {
            region.committed += more;
            return true;
        }
        if (region.used == 0) {
            error = "out of memory for the entries";
            return false;
        }
        return flush(region, error);
    }
};

FilterBuilder::FilterBuilder(const FilterBuildOptions &options) : state_(new State) {
    state_->options = options;
    state_->threads = options.threads != 0 ? options.threads : default_thread_count();
    state_->memory = options.memory != 0 ? options.memory : default_build_memory();
}

FilterBuilder::~FilterBuilder() = default;

namespace {

// The option checks of both ways to create a build; sets the threshold.
bool check_build_options(const FilterBuildOptions &options, unsigned &threshold,
                         std::string &error) {
    const unsigned capacity = options.bucket_capacity;
    if (capacity < 2 || capacity > 4) {
        error = "the bucket capacity must be 2, 3 or 4";
        return false;
    }
    if (options.hash_type != 1 && options.hash_type != 2) {
        error = "the hash type must be 1 or 2";
        return false;
    }
    threshold = options.full_threshold < 0 ? capacity : unsigned(options.full_threshold);
    if (threshold > capacity) {
        error = "the threshold must not exceed the bucket capacity";
        return false;
    }
    return true;
}

}  // namespace

bool FilterBuilder::create(const std::string &path, std::string &error) {
    State &s = *state_;
    if (!check_build_options(s.options, s.threshold, error))
        return false;
    if (!s.out.create(path, error))
        return false;
    s.spill.reset(new SpillFile(fileio::folder_of(s.out.target())));
    s.runs.reset(new EntryRuns(*s.spill));
    s.created = true;
    return true;
}

bool FilterBuilder::create_in_memory(const std::string &scratch_folder, std::string &error) {
    State &s = *state_;
    if (!check_build_options(s.options, s.threshold, error))
        return false;
    s.spill.reset(new SpillFile(scratch_folder));
    s.runs.reset(new EntryRuns(*s.spill));
    s.created = true;
    s.in_memory = true;
    return true;
}

const std::vector<unsigned char> &FilterBuilder::image() const { return state_->image; }

bool FilterBuilder::add_digest(const unsigned char digest[16], std::string &error) {
    State &s = *state_;
    if (!s.created) {
        error = "no output file";
        return false;
    }
    if (s.regions.empty() && !s.make_regions(1, 0, error))
        return false;
    ++s.added;
    return s.add(s.regions[0], filter_entry_of(digest), error);
}

namespace {

struct ChunkFault {
    std::uint64_t line = 0;  // within the chunk, from 1
    std::string why;
};

}  // namespace

bool FilterBuilder::read(std::FILE *stream, FilterInput input, std::string &error,
                         const FilterProgress &progress) {
    State &s = *state_;
    if (!s.created) {
        error = "no output file";
        return false;
    }
    // Each thread holds one chunk of input; they take no more than a share of the memory.
    const std::size_t chunk_bytes = s.options.chunk_bytes != 0 ? s.options.chunk_bytes : chunk_size;
    const std::uint64_t per_reader = chunk_bytes + 1;
    std::size_t readers = std::size_t(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(s.threads, s.options.run_entries != 0
                                                  ? s.threads
                                                  : s.memory / 4 / per_reader)));
    // A file of a few chunks gives no work to more threads than it has chunks.
    std::uint64_t position = 0, size = 0;
    if (input_file_extent(stream, position, size) && size >= position)
        readers = std::size_t(std::clamp<std::uint64_t>((size - position) / chunk_bytes + 1, 1, readers));
    if (!s.make_regions(readers, readers * per_reader, error))
        return false;

    ChunkReader reader(stream, chunk_bytes, max_line);
    std::mutex outcomes;  // what follows
    std::vector<std::uint64_t> chunk_lines;
    std::uint64_t fault_chunk = UINT64_MAX;
    ChunkFault fault;
    std::string failure;  // a fault without a line: memory, the spill file
    std::atomic<bool> stop{false};
    const unsigned hash_type = s.options.hash_type;
    const std::uint64_t min_count = s.options.min_count;

    auto task = [&](std::size_t w) {
        Region &region = s.regions[w];
        InputChunk chunk;
        if (!chunk.allocate(chunk_bytes)) {
            std::lock_guard<std::mutex> lock(outcomes);
            failure = "out of memory for the input";
            stop = true;
            return;
        }
        unsigned char digest[16];
        std::string why;
        for (;;) {
            if (stop || !reader.next(chunk))
                break;
            const char *line = chunk.bytes.data();
            const char *const end = line + chunk.length;
            std::uint64_t number = 0, entries = 0, below = 0, count = 0;
            bool bad = false;
            std::string spill_error;
            while (line < end) {
                const char *feed = static_cast<const char *>(std::memchr(line, '\n', std::size_t(end - line)));
                std::size_t length = std::size_t(feed - line);
                ++number;
                if (length > max_line) {
                    why = "longer than 1 MiB";
                    bad = true;
                    break;
                }
                // A NUL byte or a lone CR would cut the entry short unseen; the first line of
                // the input may begin with a byte-order mark.
                const bool first = chunk.index == 0 && number == 1;
                const LineFault line_rule = text_line_fault(line, length, first);
                if (line_rule != LineFault::none) {
                    why = line_fault_text(line_rule);
                    bad = true;
                    break;
                }
                length = line_text_length(line, length);
                if (length != 0) {
                    if (input == FilterInput::plain) {
                        password_digest(hash_type, line, digest);  // ends at the line feed
                    } else if (!parse_digest_line(line, length, digest, why, &count)) {
                        bad = true;
                        break;
                    } else if (count < min_count) {
                        ++below;
                        line = feed + 1;
                        continue;
                    }
                    if (!s.add(region, filter_entry_of(digest), spill_error)) {
                        std::lock_guard<std::mutex> lock(outcomes);
                        failure = spill_error;
                        stop = true;
                        break;
                    }
                    ++entries;
                }
                line = feed + 1;
            }
            chunk.wipe();
            s.added += entries;
            s.below_min_count += below;
            std::lock_guard<std::mutex> lock(outcomes);
            if (chunk_lines.size() <= chunk.index)
                chunk_lines.resize(std::size_t(chunk.index) + 1);
            chunk_lines[std::size_t(chunk.index)] = number;
            if (bad && chunk.index < fault_chunk) {
                fault_chunk = chunk.index;
                fault = {number, why};
                stop = true;
            }
            if (stop)
                break;
        }
        secure_wipe(digest, sizeof digest);
    };
    auto tick = [&] {
        if (progress)
            progress("reading", s.added.load(), 0);
    };
    if (!run_parallel(unsigned(readers), readers, task, tick)) {
        error = "out of memory while reading";
        return false;
    }
    auto lines_before = [&](std::uint64_t chunk) {
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < chunk && i < chunk_lines.size(); ++i)
            total += chunk_lines[std::size_t(i)];
        return total;
    };
    s.lines = lines_before(UINT64_MAX);
    if (fault_chunk != UINT64_MAX) {
        error = "line " + std::to_string(lines_before(fault_chunk) + fault.line) + ": " + fault.why;
        return false;
    }
    if (!failure.empty()) {
        error = failure;
        return false;
    }
    if (reader.failed()) {
        error = "the input cannot be read";
        return false;
    }
    if (reader.too_long()) {
        error = "line " + std::to_string(lines_before(reader.chunks()) + 1) + ": longer than 1 MiB";
        return false;
    }
    if (progress)
        progress("reading", s.added.load(), s.added.load());
    return true;
}

bool FilterBuilder::finish(FilterBuildReport &report, std::string &error,
                           const FilterProgress &progress) {
    State &s = *state_;
    report = FilterBuildReport{};
    if (!s.created) {
        error = "no output file";
        return false;
    }
    // A small build is over before threads would have started: a thread for every 2^18 entries
    // (at 10^6 entries fifteen threads took twice the time of one).
    // Tests that cut the work small (run_entries, chunk_bytes) keep their threads from 2^16.
    const bool cut_small = s.options.run_entries != 0 || s.options.chunk_bytes != 0;
    const unsigned threads =
        s.added < (1u << 16) ? 1
        : cut_small          ? s.threads
                             : unsigned(std::clamp<std::uint64_t>(s.added >> 18, 1, std::max(1u, s.threads)));
    const unsigned capacity = s.options.bucket_capacity;

    // The last runs: sorted where they are, and written out too when any run went to the spill
    // file, so that the memory they hold serves the merging.
    std::atomic<bool> spill_failed{false};
    std::string spill_error;
    std::mutex spill_mutex;
    run_parallel(threads, s.regions.size(), [&](std::size_t w) {
        Region &region = s.regions[w];
        region.used = sort_unique(region.begin, region.used);
    });
    std::uint64_t memory_runs = 0;
    if (s.runs->spilled_runs() > 0) {
        run_parallel(threads, s.regions.size(), [&](std::size_t w) {
            std::string why;
            if (!s.runs->spill(s.regions[w].begin, s.regions[w].used, why)) {
                std::lock_guard<std::mutex> lock(spill_mutex);
                spill_error = why;
                spill_failed = true;
            }
        });
        if (spill_failed) {
            error = spill_error;
            return false;
        }
        s.buffer.release();
        s.regions.clear();
    } else {
        for (const Region &region : s.regions) {
            s.runs->add_memory(region.begin, region.used);
            memory_runs += region.used * sizeof(FilterEntry);
        }
    }

    // Each spilled run is read through a buffer on every thread that merges.
    const EntryRuns &runs = *s.runs;
    const std::uint64_t spilled = runs.spilled_runs();
    const std::uint64_t merge_memory = s.memory / 4;
    const std::size_t cursor_entries = std::size_t(std::clamp<std::uint64_t>(
        merge_memory / (std::uint64_t(threads) * std::max<std::uint64_t>(1, spilled)) / sizeof(FilterEntry),
        256, 1 << 16));  // 256: a few KiB a run, where many runs share a small memory
    const std::size_t groups = threads == 1 ? 1 : std::size_t(threads) * 4;

    // The table is sized by the distinct entries across the runs. Counting them takes a merge
    // of every run, which the placing does anyway: so it is first tried with the count that
    // holds when no entry stands in two runs (breach lists give each hash once), and stops at
    // the first entry that does, to count and start over. The count needs no merge at all
    // where there is one run.
    std::uint64_t count = runs.total();
    bool counted = runs.runs().size() <= 1;
    auto count_distinct = [&]() {
        std::vector<std::uint64_t> counts(groups);
        std::vector<std::string> errors(groups);
        std::atomic<std::size_t> merged{0};
        const bool ran = run_parallel(threads, groups, [&](std::size_t g) {
            const std::uint64_t low = (std::uint64_t(g) << 32) / groups;
            const std::uint64_t high = (std::uint64_t(g + 1) << 32) / groups;
            std::uint64_t c = 0;
            if (!merge_runs(runs, low, high, cursor_entries, [&c](const FilterEntry &) { return ++c, true; },
                            errors[g]) && errors[g].empty())
                errors[g] = "the runs cannot be merged";
            counts[g] = c;
            ++merged;
        }, [&] {
            if (progress)
                progress("merging", merged.load(), groups);
        });
        count = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            if (!errors[g].empty() || !ran) {
                error = !errors[g].empty() ? errors[g] : "out of memory while merging";
                return false;
            }
            count += counts[g];
        }
        counted = true;
        return true;
    };

    // The queues take what the runs held in memory, the merge's buffers and the placing's
    // window leave of the memory.
    const std::uint64_t held = memory_runs + merge_memory + PackedTable::placing_memory();
    const std::uint64_t budget_bytes = s.memory > held ? s.memory - held : 0;
    MemoryBudget budget(budget_bytes);
    // Every group's queue holds the block it fills, and its reader one more: together no more
    // than half the budget, so that the blocks kept fit in the rest.
    const std::size_t queue_block = std::size_t(std::clamp<std::uint64_t>(
        budget_bytes / 2 / (2 * std::uint64_t(groups)) / sizeof(FilterEntry), 1024, 1 << 16));
    PackedTable table;
    std::uint64_t n = buckets_for(count, capacity);
    std::uint64_t first_size = n;
    for (;;) {
        if (n > filter_format::max_capacity / 4 || !table.allocate(n, capacity)) {
            if (!counted) {
                // Too much for the count as guessed: perhaps not for the true one.
                if (!count_distinct())
                    return false;
                n = first_size = buckets_for(count, capacity);
                continue;
            }
            error = n > filter_format::max_capacity / 4
                        ? "too many entries for one filter file"
                        : "out of memory for a table of " + std::to_string(n) + " buckets";
            return false;
        }
        // First buckets, range by range; the entries that do not fit wait in order.
        std::vector<EntryQueue> waiting;
        waiting.reserve(groups);
        for (std::size_t g = 0; g < groups; ++g)
            waiting.emplace_back(budget, *s.spill, queue_block);
        std::vector<std::string> errors(groups);
        std::atomic<std::size_t> filled{0};
        std::atomic<bool> repeated{false};
        const bool ran = run_parallel(threads, groups, [&](std::size_t g) {
            const std::uint64_t first = n * g / groups, past = n * (g + 1) / groups;
            std::function<bool(const FilterEntry &)> overflow = [&](const FilterEntry &entry) {
                return waiting[g].push(entry, errors[g]);
            };
            PackedTable::RangeFiller filler(table, overflow);
            auto sink = [&filler, &repeated](const FilterEntry &entry) {
                return !repeated.load(std::memory_order_relaxed) && filler.add(entry);
            };
            if (first < past &&
                !merge_runs(runs, table.first_value(first), table.first_value(past), cursor_entries,
                            sink, errors[g], counted ? nullptr : &repeated) &&
                errors[g].empty() && !repeated)
                errors[g] = "the entries cannot be placed";
            filler.finish();
            ++filled;
        }, [&] {
            if (progress)
                progress("placing", filled.load(), groups);
        });
        for (std::size_t g = 0; g < groups; ++g)
            if (!errors[g].empty() || !ran) {
                error = !errors[g].empty() ? errors[g] : "out of memory while placing";
                return false;
            }
        if (repeated) {
            if (!count_distinct())
                return false;
            n = first_size = buckets_for(count, capacity);
            continue;
        }
        counted = true;  // every entry went through without a repeat
        // Then the second buckets and the walks, in the entries' order.
        std::uint64_t remaining = 0;
        for (const EntryQueue &queue : waiting)
            remaining += queue.size();
        std::size_t queue = 0;
        std::unique_ptr<EntryQueue::Reader> reader(groups > 0 ? new EntryQueue::Reader(waiting[0]) : nullptr);
        std::string read_error;
        auto next = [&](FilterEntry *entries, std::size_t most) -> std::size_t {
            while (queue < groups) {
                const std::size_t got = reader->read(entries, most, read_error);
                if (got > 0)
                    return got;
                if (!read_error.empty() || ++queue == groups)
                    return 0;
                reader.reset(new EntryQueue::Reader(waiting[queue]));
            }
            return 0;
        };
        auto placed = [&](std::uint64_t done) {
            if (progress)
                progress("placing", done, remaining);
        };
        const bool fitted = table.place_remaining(next, placed, threads);
        if (!read_error.empty()) {
            error = read_error;
            return false;
        }
        if (fitted)
            break;
        // The table cannot grow in place (a bucket keeps no bits of its index): start over
        // with more buckets. Random entries need this rarely, if ever; entries that keep
        // failing share both their buckets with too many others (crafted digests), and more
        // buckets would not help them. A small set is given tables of up to a thousand
        // buckets all the same: a few of its entries may crowd a few buckets (by chance, or a
        // dozen passwords of which six have their first bucket in the lowest fiftieth of the
        // range), which a larger table spreads apart.
        constexpr std::uint64_t small_table = 1024;
        if (n >= 4 * first_size && n >= small_table) {
            error = "the entries cannot be placed even at a quarter of the usual fill: too many of "
                    "them share their buckets (more than " +
                    std::to_string(2 * capacity) + " share both)";
            return false;
        }
        ++report.resizes;
        n += report.resizes <= 3 ? n / 50 + 1 : n / 4 + 1;
    }
    report.duplicates = s.added.load() - count;
    report.below_min_count = s.below_min_count.load();
    if (progress)
        progress("placing", count, count);
    report.spilled_runs = runs.spilled_runs();
    s.runs.reset();
    s.buffer.release();
    s.regions.clear();

    report.false_positive_rate = table.figures(s.threshold, threads).false_positive_rate;

    FilterHeader header{};
    std::memcpy(header.magic, filter_format::magic, 4);
    header.full_threshold = s.threshold;
    header.bucket_capacity = capacity;
    header.hash_type = s.options.hash_type;
    header.byte_order_mark = filter_format::byte_order_mark;
    header.capacity = 4 * n;
    header.first_counter = 0;
    header.second_counter = count;
    encode_filter_header(header, table.image());
    const std::uint64_t total = table.image_size();
    if (s.in_memory) {
        s.image.assign(table.image(), table.image() + total);
    } else {
        const std::uint64_t piece = std::uint64_t(64) << 20;
        for (std::uint64_t done = 0; done < total; done += piece) {
            const std::size_t size = std::size_t(std::min(piece, total - done));
            if (!s.out.write_uncached(table.image() + done, size, error))
                return false;
            if (progress)
                progress("writing", done + size, total);
        }
        if (!s.out.commit(error))
            return false;
    }
    s.created = false;

    report.lines = s.lines;
    report.entries = count;
    report.buckets = n;
    report.capacity = 4 * n;
    report.file_size = total;
    report.fill = double(count) / double(4 * n);
    report.threads = threads;
    return true;
}

namespace {

// The digests given at once, added and built, into the file that `create` made or into memory.
template <typename Create>
bool build_from(FilterBuilder &builder, Create create, const unsigned char (*digests)[16],
                std::size_t count, FilterBuildReport &report, std::string &error) {
    if (!create())
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!builder.add_digest(digests[i], error))
            return false;
    return builder.finish(report, error);
}

}  // namespace

bool build_filter(const std::string &path, const unsigned char (*digests)[16], std::size_t count,
                  const FilterBuildOptions &options, FilterBuildReport &report, std::string &error) {
    FilterBuilder builder(options);
    return build_from(builder, [&] { return builder.create(path, error); }, digests, count,
                      report, error);
}

bool build_filter_image(const std::string &scratch_folder, const unsigned char (*digests)[16],
                        std::size_t count, const FilterBuildOptions &options,
                        FilterBuildReport &report, std::vector<unsigned char> &image,
                        std::string &error) {
    FilterBuilder builder(options);
    if (!build_from(builder, [&] { return builder.create_in_memory(scratch_folder, error); },
                    digests, count, report, error))
        return false;
    image = builder.image();
    return true;
}
