// The NT hashes that the audit looks up in a filter, in windows of many accounts: a full window
// is looked up on a thread of its own while the export is read on into the next one, so that
// the lookups add little to the time of reading the export. The windows are reported in the
// order their accounts were added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/filter_reader.h"
#include "engine/wipe.h"

class LookupWindows {
public:
    // An account to look up: where the audit holds it, and what else it reports of it.
    struct Waiting {
        std::size_t holder;
        bool stores_lm;
    };
    // A batch is one call of the filter's lookups (their buckets fetched ahead, the filter's
    // known answer checked); a window holds many.
    static constexpr std::size_t batch = 256, window = 256 * batch;

    // `lookups`: about how many the audit will make (FilterReader::begin_load), told the
    // filter before the first.
    LookupWindows(FilterReader &filter, std::uint64_t lookups) : filter_(filter), lookups_(lookups) {}
    ~LookupWindows() { wait(); }
    LookupWindows(const LookupWindows &) = delete;
    LookupWindows &operator=(const LookupWindows &) = delete;

    // False when memory is lacking.
    bool allocate();
    // Adds an account (its hash is copied); true when the window is full: report(false) next.
    bool add(const unsigned char nt[16], Waiting waiting);
    bool empty() const { return !pending_ && windows_[filling_].count == 0; }

    // Reports every window looked up by then, in order: report(waiting, results, count) with
    // each account's lookup (filter_found, filter_not_found, or negative where it failed);
    // it returns false to stop. With `all`, the window being filled is looked up here and
    // reported too; without, it goes to its lookups on a thread (or here, if no thread can
    // be started), to be reported next time. False when a report stopped.
    template <typename Report>
    bool report(bool all, Report report) {
        if (pending_) {
            wait();
            Window &done = windows_[1 - filling_];
            const bool going_on = report(done.waiting.data(), done.results.data(), done.count);
            done.count = 0;
            if (!going_on)
                return false;
        }
        Window &current = windows_[filling_];
        if (current.count == 0)
            return true;
        if (!all) {
            start(current);
            filling_ = 1 - filling_;
            return true;
        }
        look_up(current);
        const bool going_on = report(current.waiting.data(), current.results.data(), current.count);
        current.count = 0;
        return going_on;
    }

private:
    struct Window {
        std::vector<Waiting> waiting;
        std::vector<int> results;
        WipedBuffer<unsigned char> digests;
        std::size_t count = 0;
    };
    void look_up(Window &w);
    void start(Window &w);
    void wait();

    FilterReader &filter_;
    std::uint64_t lookups_;
    bool told_ = false;
    Window windows_[2];
    std::size_t filling_ = 0;
    bool pending_ = false;  // the other window was sent to its lookups
    std::thread thread_;
};
