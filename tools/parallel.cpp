/*
 * Shares out the indexes 0 to count - 1 over threads through an atomic counter: whichever thread
 * is free takes the next, so the order of tasks is not fixed. run_parallel() starts its threads
 * for one call, while WorkerPool keeps them asleep between rounds. Both return to the caller only
 * when the work is done.
 */
#include "tools/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

unsigned default_thread_count() {
    // The library returns 0 when it cannot tell the number.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

bool run_parallel(unsigned threads, std::size_t count, const std::function<void(std::size_t)> &task,
                  const std::function<void()> &tick) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> threw{false};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                task(i);
            } catch (...) {
                // An exception leaving a thread would end the program. It is noted instead, and
                // the remaining tasks still run.
                threw = true;
            }
        }
    };
    const std::size_t wanted = std::min<std::size_t>(threads, count);
    // Done on the calling thread, without any tick; `threads` = 0 also comes here and still runs
    // every task.
    if (wanted <= 1) {
        work();
        return !threw;
    }
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
    std::vector<std::thread> pool;
    auto worker = [&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_one();
    };
    for (std::size_t t = 0; t < wanted; ++t) {
        try {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Raised before the thread exists: a quick worker could otherwise lower the count
                // below 0, which wraps. The catch takes it back when no thread started.
                ++running;
            }
            pool.emplace_back(worker);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            break;  // the threads that did start (or the caller) take every task
        }
    }
    if (pool.empty())
        work();
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            if (tick && running > 0) {
                // The tick runs on the calling thread with the mutex free, so that finishing
                // workers need not wait for it.
                lock.unlock();
                tick();
                lock.lock();
            }
        }
    }
    for (std::thread &thread : pool)
        thread.join();
    return !threw;
}

// run() sets the round's fields under the mutex before it raises `round`. Workers read `task` and
// `count` without the lock, which holds because run() changes them only after every worker has
// left the previous round.
struct WorkerPool::Shared {
    std::mutex mutex;
    std::condition_variable start, finished;
    const std::function<void(std::size_t)> *task = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::size_t busy = 0;        // workers still in the current round
    std::uint64_t round = 0;
    bool stop = false;

    // Nothing is caught here, so tasks must not throw: from a worker thread that would end the
    // program.
    void work() {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            (*task)(i);
    }
};

WorkerPool::WorkerPool(unsigned threads) : shared_(new Shared) {
    Shared &s = *shared_;
    // Starts at 1 because the caller of run() works too: 4 threads mean 3 workers.
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back([&s] {
                std::uint64_t seen = 0;
                for (;;) {
                    {
                        std::unique_lock<std::mutex> lock(s.mutex);
                        // Comparing rounds tells a new one from a spurious wake-up, and catches
                        // one begun before this worker slept.
                        s.start.wait(lock, [&] { return s.stop || s.round != seen; });
                        if (s.stop)
                            return;
                        seen = s.round;
                    }
                    s.work();
                    std::lock_guard<std::mutex> lock(s.mutex);
                    if (--s.busy == 0)
                        s.finished.notify_one();
                }
            });
        } catch (...) {
            break;  // fewer threads, the same work
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->start.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

// One call at a time: the pool holds the state of a single round.
void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)> &task) {
    Shared &s = *shared_;
    if (workers_.empty() || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.task = &task;
        s.count = count;
        s.next = 0;
        // Each worker must report, even one that finds no index left. With 3 workers and 2 tasks,
        // all 3 wake and bring this down to 0.
        s.busy = workers_.size();
        ++s.round;
    }
    s.start.notify_all();
    s.work();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Until then a late worker may still use `task`, which points to the caller's function.
    s.finished.wait(lock, [&] { return s.busy == 0; });
}
