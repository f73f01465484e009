/*
 * Checks that a group of threads runs each index of a batch exactly once, with thread numbers
 * inside its range, and that a group of one works on the calling thread. The results are read
 * straight after run returns, so run must not return before its jobs are done.
 */
#include "engine/base/WorkerGroup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velbo {
namespace {

TEST(WorkerGroup, RunsEveryJobOnceABatch) {
    for (int threads : {1, 2, 5}) {
        WorkerGroup group(threads);
        EXPECT_EQ(group.threads(), threads);
        // Batches of every size, one after another on the same threads.
        for (int count : {0, 1, 3, 64, 7}) {
            // Jobs may run at the same time, so the counters are atomic; they start at zero.
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            std::atomic<bool> badThread{false};
            group.run(count, [&](int index, int thread) {
                runs[static_cast<size_t>(index)].fetch_add(1);
                if (thread < 0 || thread >= group.threads()) badThread = true;
            });
            for (int i = 0; i < count; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << threads << " " << count;
            EXPECT_FALSE(badThread);
        }
    }
}

TEST(WorkerGroup, OneThreadRunsOnTheCaller) {
    WorkerGroup group(1);
    auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    group.run(10, [&](int, int) { elsewhere = elsewhere || std::this_thread::get_id() != caller; });
    EXPECT_FALSE(elsewhere);
}

} // namespace
} // namespace velbo
