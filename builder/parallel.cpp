#include "builder/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

unsigned default_thread_count() {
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
                threw = true;
            }
        }
    };
    const std::size_t wanted = std::min<std::size_t>(threads, count);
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

// Each side waits for the other by looking at a counter for a while before it sleeps: rounds
// follow each other within tens of microseconds, and waking a sleeping thread takes about as
// long (twice the rounds per second of sleeping at once, on eight threads:
// bench/filter_build_bench: pool_rounds). The looking stops after spin_time, and gives the
// core away while it lasts, so an idle pool or a busy machine loses little to it.
namespace {

constexpr auto spin_time = std::chrono::microseconds(200);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits, looking for a while and then sleeping on `wake`, until done() is true. Whoever makes
// it true calls notify(): see there.
template <typename Done>
void wait_until(std::mutex &mutex, std::condition_variable &wake, std::atomic<unsigned> &sleepers,
                Done done) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; !done(); ++i) {
        pause();
        if ((i & 15) != 15)
            continue;
        const auto spent = std::chrono::steady_clock::now() - start;
        // Then giving the core to any other thread that waits for one (a busy machine).
        if (spent > spin_time / 4)
            std::this_thread::yield();
        if (spent > spin_time) {
            std::unique_lock<std::mutex> lock(mutex);
            ++sleepers;
            wake.wait(lock, done);
            --sleepers;
            return;
        }
    }
}

// Wakes the sleepers of wait_until() after the condition was made true. A waiter counts itself
// before it looks at the condition under the mutex, so either it sees the condition or it is
// seen here; taking the mutex waits for it to be asleep.
void notify(std::mutex &mutex, std::condition_variable &wake, const std::atomic<unsigned> &sleepers) {
    if (sleepers.load() == 0)
        return;
    { std::lock_guard<std::mutex> lock(mutex); }
    wake.notify_all();
}

}  // namespace

struct WorkerPool::Shared {
    std::mutex mutex;
    std::condition_variable start, finished;
    std::atomic<unsigned> start_sleepers{0}, finish_sleepers{0};
    const std::function<void(std::size_t)> *task = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> busy{0};  // workers still in the current round
    std::atomic<std::uint64_t> round{0};
    std::atomic<bool> stop{false};

    void work() {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            (*task)(i);
    }
};

WorkerPool::WorkerPool(unsigned threads) : shared_(new Shared) {
    Shared &s = *shared_;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back([&s] {
                std::uint64_t seen = 0;
                for (;;) {
                    wait_until(s.mutex, s.start, s.start_sleepers,
                               [&] { return s.stop.load() || s.round.load() != seen; });
                    if (s.stop)
                        return;
                    seen = s.round;
                    s.work();
                    if (s.busy.fetch_sub(1) == 1)
                        notify(s.mutex, s.finished, s.finish_sleepers);
                }
            });
        } catch (...) {
            break;  // fewer threads, the same work
        }
    }
}

WorkerPool::~WorkerPool() {
    shared_->stop = true;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
    }
    shared_->start.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)> &task) {
    Shared &s = *shared_;
    if (workers_.empty() || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    // Every worker has left the last round (busy is 0), so none reads these while they change.
    s.task = &task;
    s.count = count;
    s.next = 0;
    s.busy = workers_.size();
    ++s.round;
    notify(s.mutex, s.start, s.start_sleepers);
    s.work();
    wait_until(s.mutex, s.finished, s.finish_sleepers, [&] { return s.busy.load() == 0; });
}
