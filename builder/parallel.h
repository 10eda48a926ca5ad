// Running a numbered set of tasks on several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Runs task(i) for every i from 0 to count - 1 on up to `threads` threads, which take the
// tasks in order; with one thread, or when no thread can be started, on the calling thread
// alone. While they run, the calling thread calls tick() about every 100 ms (if given). Returns
// false when a task threw (its exception is not passed on), true otherwise.
bool run_parallel(unsigned threads, std::size_t count, const std::function<void(std::size_t)> &task,
                  const std::function<void()> &tick = {});

// The number of threads to use by default: every core the system reports.
unsigned default_thread_count();

// Threads kept for many short rounds of work, where starting threads for each would cost more
// than the work.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Runs task(i) for every i from 0 to count - 1 on the pool's threads and the caller's, and
    // returns when every one has run. Tasks must not throw.
    void run(std::size_t count, const std::function<void(std::size_t)> &task);
    unsigned threads() const { return unsigned(workers_.size()) + 1; }

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
    std::vector<std::thread> workers_;
};
