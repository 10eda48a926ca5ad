// The sorted runs of a filter build and their merged reading. A run is a sorted stretch of
// distinct entries, held in memory or spilled to a scratch file beside the output when the
// build's memory would not hold it; reading merges every run over a range of index values
// and drops entries repeated across runs. Also the queues of entries set aside in order, kept
// in memory while the budget allows and spilled beyond it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fileio/scratch.h"
#include "builder/filter_entry.h"

// The bytes a build may still take for its own buffers, shared by its threads.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : left_(std::int64_t(bytes)) {}
    bool take(std::uint64_t bytes) {
        if (left_.fetch_sub(std::int64_t(bytes)) >= std::int64_t(bytes))
            return true;
        left_.fetch_add(std::int64_t(bytes));
        return false;
    }
    void give(std::uint64_t bytes) { left_.fetch_add(std::int64_t(bytes)); }
    std::int64_t left() const { return left_.load(); }

private:
    std::atomic<std::int64_t> left_;
};

// The scratch file of a build, made on first use in the output's folder.
class SpillFile {
public:
    explicit SpillFile(std::string folder) : folder_(std::move(folder)) {}
    // The file, made now if it is not yet; nullptr (with `error`) when it cannot be made.
    fileio::ScratchFile *get(std::string &error);
    bool used() const { return made_; }

private:
    std::string folder_;
    std::mutex mutex_;
    fileio::ScratchFile file_;
    std::atomic<bool> made_{false};
};

struct EntryRun {
    const FilterEntry *memory = nullptr;  // the entries, when the run is in memory
    std::uint64_t offset = 0;             // else where they start in the spill file
    std::uint64_t count = 0;
};

class EntryRuns {
public:
    explicit EntryRuns(SpillFile &spill) : spill_(spill) {}

    void add_memory(const FilterEntry *entries, std::uint64_t count);
    // Writes the run to the spill file. Safe from several threads at once.
    bool spill(const FilterEntry *entries, std::uint64_t count, std::string &error);
    const std::vector<EntryRun> &runs() const { return runs_; }
    std::uint64_t total() const;
    std::uint64_t spilled_runs() const;
    fileio::ScratchFile *file() const { return file_; }

private:
    SpillFile &spill_;
    fileio::ScratchFile *file_ = nullptr;
    std::mutex mutex_;
    std::vector<EntryRun> runs_;
};

// Reads one run from the first entry whose index value is at least `low`.
class RunCursor {
public:
    bool open(const EntryRuns &runs, const EntryRun &run, std::uint64_t low,
              std::size_t buffer_entries, std::string &error);
    bool done() const { return at_ == end_; }
    const FilterEntry &current() const { return *at_; }
    // Moves to the next entry, refilling the buffer from the spill file when it must.
    bool advance(std::string &error) {
        if (++at_ != end_)
            return true;
        return refill(error);
    }

private:
    bool refill(std::string &error);

    const FilterEntry *at_ = nullptr, *end_ = nullptr;
    fileio::ScratchFile *file_ = nullptr;
    std::uint64_t offset_ = 0;  // of the next entry to read into the buffer
    std::uint64_t left_ = 0;    // entries of the run not yet read
    std::unique_ptr<FilterEntry[]> buffer_;
    std::size_t buffer_entries_ = 0;
};

// An entry as one number for the merge's comparisons: the index value above the fingerprint,
// and past_runs above every entry (a run that has ended).
struct MergeKey {
    std::uint64_t high, low;
    bool operator<(const MergeKey &other) const {
        return high < other.high || (high == other.high && low < other.low);
    }
    bool operator==(const MergeKey &other) const { return high == other.high && low == other.low; }
};
constexpr std::uint64_t past_runs = ~std::uint64_t(0);

// Every distinct entry of all runs whose index value is in [low, high), in order, to
// sink(entry), which returns false to stop (having set `error`). Each run is read through a
// buffer of `buffer_entries` when spilled. With `repeated`, an entry that stands in two runs
// sets it and stops the merge (false, `error` empty) instead of being dropped.
template <typename Sink>
bool merge_runs(const EntryRuns &runs, std::uint64_t low, std::uint64_t high,
                std::size_t buffer_entries, Sink &&sink, std::string &error,
                std::atomic<bool> *repeated = nullptr) {
    std::vector<RunCursor> cursors(runs.runs().size());
    std::vector<std::size_t> live;  // the runs with entries in the range
    for (std::size_t r = 0; r < cursors.size(); ++r) {
        if (!cursors[r].open(runs, runs.runs()[r], low, buffer_entries, error))
            return false;
        if (!cursors[r].done() && cursors[r].current().index_value < high)
            live.push_back(r);
    }
    if (live.empty())
        return true;
    if (live.size() == 1) {
        // One run: its entries are already distinct.
        RunCursor &cursor = cursors[live[0]];
        while (!cursor.done() && cursor.current().index_value < high) {
            if (!sink(cursor.current()))
                return false;
            if (!cursor.advance(error))
                return false;
        }
        return true;
    }
    // A tree of losers over the runs: each inner node holds the run that lost the match
    // there, node 0 the winner, so that the next entry costs one match per level: half as
    // fast again as a heap of the runs, which makes two matches per level
    // (bench/filter_build_bench: merging).
    std::size_t leaves = 1;
    while (leaves < live.size())
        leaves *= 2;
    std::vector<RunCursor *> leaf(leaves, nullptr);
    std::vector<MergeKey> key(leaves, MergeKey{past_runs, past_runs});
    auto key_of = [high](const RunCursor &cursor) {
        if (cursor.done() || cursor.current().index_value >= high)
            return MergeKey{past_runs, past_runs};
        const FilterEntry &entry = cursor.current();
        return MergeKey{entry.index_value, entry.fingerprint};
    };
    for (std::size_t i = 0; i < live.size(); ++i) {
        leaf[i] = &cursors[live[i]];
        key[i] = key_of(*leaf[i]);
    }
    std::vector<std::size_t> tree(leaves);
    {
        // Matches from the leaves up: winners[node] won the match at the node.
        std::vector<std::size_t> winners(2 * leaves);
        for (std::size_t i = 0; i < leaves; ++i)
            winners[leaves + i] = i;
        for (std::size_t node = leaves - 1; node >= 1; --node) {
            const std::size_t a = winners[2 * node], b = winners[2 * node + 1];
            const bool b_wins = key[b] < key[a];
            winners[node] = b_wins ? b : a;
            tree[node] = b_wins ? a : b;
        }
        tree[0] = winners[1];
    }
    bool any = false;
    MergeKey last{};
    for (;;) {
        std::size_t winner = tree[0];
        const MergeKey next = key[winner];
        if (next.high == past_runs)
            return true;
        if (!any || !(next == last)) {
            if (!sink(FilterEntry{std::uint32_t(next.high), next.low}))
                return false;
            last = next;
            any = true;
        } else if (repeated != nullptr) {
            *repeated = true;
            return false;
        }
        if (!leaf[winner]->advance(error))
            return false;
        key[winner] = key_of(*leaf[winner]);
        for (std::size_t node = (leaves + winner) / 2; node >= 1; node /= 2) {
            const std::size_t other = tree[node];
            const bool other_wins = key[other] < key[winner];
            tree[node] = other_wins ? winner : other;
            winner = other_wins ? other : winner;
        }
        tree[0] = winner;
    }
}

// Entries set aside in the order they come, in blocks: in memory while the budget allows,
// in the spill file beyond it. Cache lines of its own, as threads fill queues side by side.
class alignas(64) EntryQueue {
public:
    // Blocks of `block_entries` entries (at least 1): the block being filled is held even
    // beyond the budget, so the caller sizes them so that every queue's fits in it.
    EntryQueue(MemoryBudget &budget, SpillFile &spill, std::size_t block_entries = 1 << 16)
        : budget_(budget), spill_(spill), block_entries_(block_entries > 0 ? block_entries : 1) {}
    ~EntryQueue() { clear(); }
    EntryQueue(EntryQueue &&) = default;

    bool push(const FilterEntry &entry, std::string &error) {
        if (tail_count_ == block_entries_ && !close_block(error))
            return false;
        if (!tail_ && !open_block(error))
            return false;
        tail_[tail_count_++] = entry;
        ++size_;
        return true;
    }
    std::uint64_t size() const { return size_; }
    void clear();

    // Reads the queue in order, from its first entry.
    class Reader {
    public:
        explicit Reader(const EntryQueue &queue) : queue_(queue) {}
        // False at the end or on a read error (then `error` is set).
        bool next(FilterEntry &entry, std::string &error);
        // Up to `most` of the next entries into `entries`: how many; 0 at the end or on a
        // read error (then `error` is set).
        std::size_t read(FilterEntry *entries, std::size_t most, std::string &error);

    private:
        const EntryQueue &queue_;
        std::size_t block_ = 0, at_ = 0, count_ = 0;
        const FilterEntry *entries_ = nullptr;
        std::unique_ptr<FilterEntry[]> loaded_;
    };

private:
    struct Block {
        std::unique_ptr<FilterEntry[]> memory;
        std::uint64_t offset = 0;
        std::size_t count = 0;
    };
    bool open_block(std::string &error);
    bool close_block(std::string &error);

    MemoryBudget &budget_;
    SpillFile &spill_;
    std::size_t block_entries_;
    fileio::ScratchFile *file_ = nullptr;
    std::vector<Block> blocks_;
    std::unique_ptr<FilterEntry[]> tail_;
    std::size_t tail_count_ = 0;
    bool tail_counted_ = false;  // whether the tail's memory was taken from the budget
    std::uint64_t size_ = 0;
};
