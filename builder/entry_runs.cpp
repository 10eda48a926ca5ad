/*
 * Keeps the sorted runs of a build and the queues of entries set aside, each either in memory or
 * in one shared scratch file, and reads both back in order. Runs are registered first, possibly by
 * several threads, and then read through cursors that start at a given index value, so that ranges
 * can be merged separately. A queue charges its blocks to a shared budget and writes a block out
 * when the budget refused the memory for it. Its reader goes through the closed blocks and then
 * the one still being filled.
 */
#include "builder/entry_runs.h"

#include <algorithm>

// Threads may ask for the file at the same moment, so the lock covers both the test and the
// creation. A failed creation leaves made_ unset, and the next call tries again.
fileio::ScratchFile *SpillFile::get(std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!made_) {
        if (!file_.create(folder_, error))
            return nullptr;
        made_ = true;
    }
    return &file_;
}

// Only the pointer is kept: the entries must stay in place, and sorted, until the last reading of
// the runs.
void EntryRuns::add_memory(const FilterEntry *entries, std::uint64_t count) {
    if (count == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back({entries, 0, count});
}

bool EntryRuns::spill(const FilterEntry *entries, std::uint64_t count, std::string &error) {
    if (count == 0)
        return true;
    fileio::ScratchFile *file = spill_.get(error);
    if (file == nullptr)
        return false;
    const std::uint64_t bytes = count * sizeof(FilterEntry);
    const std::uint64_t offset = file->reserve(bytes);
    // Written before mutex_ is taken, so that threads do not wait here for each other's writes.
    // The run is listed only once its bytes are written.
    if (!file->write_at(offset, entries, std::size_t(bytes), error))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = file;
    runs_.push_back({nullptr, offset, count});
    return true;
}

// An entry that stands in two runs counts twice, so this is an upper bound on the distinct
// entries. It reads runs_ without the lock: no thread may still be adding.
std::uint64_t EntryRuns::total() const {
    std::uint64_t total = 0;
    for (const EntryRun &run : runs_)
        total += run.count;
    return total;
}

std::uint64_t EntryRuns::spilled_runs() const {
    return std::uint64_t(std::count_if(runs_.begin(), runs_.end(),
                                       [](const EntryRun &run) { return run.memory == nullptr; }));
}

bool RunCursor::open(const EntryRuns &runs, const EntryRun &run, std::uint64_t low,
                     std::size_t buffer_entries, std::string &error) {
    if (run.memory != nullptr) {
        const FilterEntry *end = run.memory + run.count;
        at_ = low == 0 ? run.memory
                       : std::lower_bound(run.memory, end, low,
                                          [](const FilterEntry &e, std::uint64_t value) {
                                              return e.index_value < value;
                                          });
        end_ = end;
        // With nothing left to read, the refill at the end of the memory run simply reports the
        // end.
        left_ = 0;
        return true;
    }
    file_ = runs.file();
    // The first entry at or above `low`, by halving on the file.
    std::uint64_t first = 0, past = run.count;
    // For index values 3, 5, 5, 9 and a `low` of 5 the probes hit positions 2, 1 and 0 and end
    // with first = 1, the earlier of the two fives.
    while (low != 0 && first < past) {
        const std::uint64_t middle = first + (past - first) / 2;
        FilterEntry probe;
        if (!file_->read_at(run.offset + middle * sizeof(FilterEntry), &probe, sizeof probe, error))
            return false;
        if (probe.index_value < low)
            first = middle + 1;
        else
            past = middle;
    }
    offset_ = run.offset + first * sizeof(FilterEntry);
    left_ = run.count - first;
    buffer_entries_ = std::max<std::size_t>(1, std::size_t(std::min<std::uint64_t>(buffer_entries, left_)));
    buffer_.reset(new FilterEntry[buffer_entries_]);
    at_ = end_ = buffer_.get();
    return refill(error);
}

bool RunCursor::refill(std::string &error) {
    if (left_ == 0) {
        at_ = end_;
        return true;
    }
    const std::size_t count = std::size_t(std::min<std::uint64_t>(buffer_entries_, left_));
    // at_ equals end_ here, so after a failed read done() is true as well: callers must check the
    // result to tell it from the end.
    if (!file_->read_at(offset_, buffer_.get(), count * sizeof(FilterEntry), error))
        return false;
    offset_ += count * sizeof(FilterEntry);
    left_ -= count;
    at_ = buffer_.get();
    end_ = at_ + count;
    return true;
}

void EntryQueue::clear() {
    for (Block &block : blocks_)
        if (block.memory)
            budget_.give(block_entries_ * sizeof(FilterEntry));
    blocks_.clear();
    // A queue that was moved from keeps tail_counted_ but has no tail_, so both are tested, or the
    // block would be given back twice.
    if (tail_ && tail_counted_)
        budget_.give(block_entries_ * sizeof(FilterEntry));
    tail_.reset();
    tail_count_ = 0;
    tail_counted_ = false;
    size_ = 0;
}

bool EntryQueue::open_block(std::string &) {
    // The block being filled is taken even beyond the budget: it is small, and the queue
    // cannot go on without it.
    tail_counted_ = budget_.take(block_entries_ * sizeof(FilterEntry));
    tail_.reset(new FilterEntry[block_entries_]);
    tail_count_ = 0;
    return true;
}

bool EntryQueue::close_block(std::string &error) {
    Block block;
    block.count = tail_count_;
    if (tail_counted_) {
        block.memory = std::move(tail_);
    } else {
        if (file_ == nullptr && (file_ = spill_.get(error)) == nullptr)
            return false;
        const std::uint64_t bytes = std::uint64_t(tail_count_) * sizeof(FilterEntry);
        block.offset = file_->reserve(bytes);
        if (!file_->write_at(block.offset, tail_.get(), std::size_t(bytes), error))
            return false;
        // The next block reuses this memory.
        tail_count_ = 0;
        // tail_ stays allocated and uncounted, so push opens no new block: from here on this queue
        // spills every block it closes, until it is cleared.
        blocks_.push_back(std::move(block));
        return true;
    }
    blocks_.push_back(std::move(block));
    tail_count_ = 0;
    tail_counted_ = false;
    return true;
}

bool EntryQueue::Reader::next(FilterEntry &entry, std::string &error) {
    for (;;) {
        if (at_ < count_) {
            entry = entries_[at_++];
            return true;
        }
        const std::size_t blocks = queue_.blocks_.size();
        // With two closed blocks, block_ 0 and 1 are those, 2 is the tail and 3 means the end.
        if (block_ > blocks)
            return false;
        at_ = 0;
        if (block_ == blocks) {
            entries_ = queue_.tail_.get();
            count_ = queue_.tail_ ? queue_.tail_count_ : 0;
            ++block_;
            continue;
        }
        const Block &block = queue_.blocks_[block_++];
        count_ = block.count;
        if (block.memory) {
            entries_ = block.memory.get();
            continue;
        }
        if (!loaded_)
            loaded_.reset(new FilterEntry[queue_.block_entries_]);
        if (!queue_.file_->read_at(block.offset, loaded_.get(), block.count * sizeof(FilterEntry),
                                   error))
            return false;
        entries_ = loaded_.get();
    }
}

std::size_t EntryQueue::Reader::read(FilterEntry *entries, std::size_t most, std::string &error) {
    std::size_t got = 0;
    while (got < most) {
        if (at_ == count_) {
            // next() loads the following block and gives its first entry.
            if (!next(entries[got], error))
                break;
            ++got;
            continue;
        }
        // With blocks of ten, at_ at 7 and five wanted, this copies three, next() gives one from
        // the following block, and a second copy takes the last.
        const std::size_t take = std::min(most - got, count_ - at_);
        std::copy(entries_ + at_, entries_ + at_ + take, entries + got);
        at_ += take;
        got += take;
    }
    return got;
}
