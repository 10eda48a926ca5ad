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
#include "tools/filter_entry.h"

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

// Every distinct entry of all runs whose index value is in [low, high), in order, to
// sink(entry), which returns false to stop (having set `error`). Each run is read through a
// buffer of `buffer_entries` when spilled.
template <typename Sink>
bool merge_runs(const EntryRuns &runs, std::uint64_t low, std::uint64_t high,
                std::size_t buffer_entries, Sink &&sink, std::string &error) {
    std::vector<RunCursor> cursors(runs.runs().size());
    std::vector<std::size_t> heap;  // cursors ordered by their current entry, smallest first
    for (std::size_t r = 0; r < cursors.size(); ++r) {
        if (!cursors[r].open(runs, runs.runs()[r], low, buffer_entries, error))
            return false;
        if (!cursors[r].done() && cursors[r].current().index_value < high)
            heap.push_back(r);
    }
    if (heap.size() == 1) {
        // One run: its entries are already distinct.
        RunCursor &cursor = cursors[heap[0]];
        while (!cursor.done() && cursor.current().index_value < high) {
            if (!sink(cursor.current()))
                return false;
            if (!cursor.advance(error))
                return false;
        }
        return true;
    }
    auto above = [&cursors](std::size_t a, std::size_t b) {
        return entry_less(cursors[b].current(), cursors[a].current());
    };
    auto sift_down = [&](std::size_t at) {
        const std::size_t size = heap.size();
        for (;;) {
            std::size_t smallest = at, left = 2 * at + 1, right = left + 1;
            if (left < size && above(heap[smallest], heap[left]))
                smallest = left;
            if (right < size && above(heap[smallest], heap[right]))
                smallest = right;
            if (smallest == at)
                return;
            std::swap(heap[at], heap[smallest]);
            at = smallest;
        }
    };
    for (std::size_t i = heap.size(); i-- > 0;)
        sift_down(i);
    bool any = false;
    FilterEntry last{};
    while (!heap.empty()) {
        RunCursor &cursor = cursors[heap[0]];
        const FilterEntry entry = cursor.current();
        if (!any || !entry_equal(entry, last)) {
            if (!sink(entry))
                return false;
            last = entry;
            any = true;
        }
        if (!cursor.advance(error))
            return false;
        if (cursor.done() || cursor.current().index_value >= high) {
            heap[0] = heap.back();
            heap.pop_back();
        }
        if (!heap.empty())
            sift_down(0);
    }
    return true;
}

// Entries set aside in the order they come, in blocks: in memory while the budget allows,
// in the spill file beyond it.
class EntryQueue {
public:
    EntryQueue(MemoryBudget &budget, SpillFile &spill) : budget_(budget), spill_(spill) {}
    ~EntryQueue() { clear(); }
    EntryQueue(EntryQueue &&) = default;

    bool push(const FilterEntry &entry, std::string &error) {
        if (tail_count_ == block_entries && !close_block(error))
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

    private:
        const EntryQueue &queue_;
        std::size_t block_ = 0, at_ = 0, count_ = 0;
        const FilterEntry *entries_ = nullptr;
        std::unique_ptr<FilterEntry[]> loaded_;
    };

    static constexpr std::size_t block_entries = 1 << 16;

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
    fileio::ScratchFile *file_ = nullptr;
    std::vector<Block> blocks_;
    std::unique_ptr<FilterEntry[]> tail_;
    std::size_t tail_count_ = 0;
    bool tail_counted_ = false;  // whether the tail's memory was taken from the budget
    std::uint64_t size_ = 0;
};
