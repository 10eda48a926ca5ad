#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "builder/parallel.h"

namespace {

// Rounds of every size, back to back and after pauses long enough for the workers to fall
// asleep: each task runs once per round, and a round's work is all done, and seen, when run()
// returns. A lost wake-up hangs the test.
TEST(WorkerPool, EveryTaskOncePerRound) {
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        WorkerPool pool(threads);
        std::vector<int> ran(300);
        for (int round = 0; round < 600; ++round) {
            const std::size_t count = std::size_t(round * 37 % 301);
            std::fill(ran.begin(), ran.end(), 0);
            pool.run(count, [&](std::size_t i) { ++ran[i]; });
            for (std::size_t i = 0; i < ran.size(); ++i)
                ASSERT_EQ(ran[i], i < count ? 1 : 0) << "round " << round << ", task " << i;
            if (round % 100 == 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

TEST(WorkerPool, TasksShareTheThreads) {
    WorkerPool pool(4);
    std::atomic<int> inside{0}, most{0};
    pool.run(64, [&](std::size_t) {
        const int now = ++inside;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
    });
    EXPECT_GT(most.load(), 1) << "the tasks ran one at a time";
    EXPECT_LE(most.load(), 4);
}

}  // namespace
