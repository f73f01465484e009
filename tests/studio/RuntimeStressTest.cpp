#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/Task.hpp"
#include "studio/runtime/ThreadPool.hpp"
#include "support/MainLoop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace velbo;

namespace {

// An actor whose plain counter is safe only because its executor is serial: a race
// checker flags it the moment two of its jobs overlap.
struct Ledger {
    std::shared_ptr<SerialExecutor> executor;
    long entries = 0;

    Task<long> record() {
        co_await resumeOn(executor);
        co_return ++entries;
    }
};

struct Outcome {
    std::atomic<int> completed{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> other{0};
    std::atomic<long> recorded{0};
};

// The main thread's share of the work: state read and written only there.
struct MainState {
    long visits = 0;
};

Task<> journey(std::vector<std::shared_ptr<Executor>> executors, std::array<Ledger, 3>* ledgers, MainState* main,
               unsigned seed, Outcome* outcome) {
    std::minstd_rand random(seed);
    try {
        for (int step = 0; step < 12; ++step) {
            auto& target = executors[random() % executors.size()];
            co_await resumeOn(target);
            if (MainExecutor::onMainThread()) ++main->visits;
            co_await checkCancellation();
            switch (random() % 4) {
            case 0:
                co_await (*ledgers)[random() % ledgers->size()].record();
                outcome->recorded.fetch_add(1);
                break;
            case 1:
                co_await sleepFor(0.0005 * static_cast<double>(random() % 4));
                break;
            case 2:
                if (co_await isCancelled()) co_return;
                break;
            default:
                std::this_thread::yield();
            }
        }
        outcome->completed.fetch_add(1);
    } catch (const CancellationError&) {
        outcome->cancelled.fetch_add(1);
    } catch (...) {
        outcome->other.fetch_add(1);
    }
}

} // namespace

TEST(StudioRuntimeStress, ThousandTasksHopAndGetCancelledAtRandomPoints) {
    std::array<Ledger, 3> ledgers{Ledger{SerialExecutor::make("a")}, Ledger{SerialExecutor::make("b")},
                                  Ledger{SerialExecutor::make("c")}};
    std::vector<std::shared_ptr<Executor>> executors{MainExecutor::shared(), ThreadPool::shared(),
                                                     ledgers[0].executor, ledgers[1].executor, ledgers[2].executor};
    MainState main;
    Outcome outcome;
    constexpr int count = 1000;
    std::vector<TaskHandle<>> handles;
    handles.reserve(count);
    for (int i = 0; i < count; ++i) {
        handles.push_back(spawn(executors[static_cast<size_t>(i) % executors.size()],
                                journey(executors, &ledgers, &main, static_cast<unsigned>(i) + 1, &outcome)));
    }

    // Another thread cancels every third task at a random moment while they run.
    std::thread canceller([&] {
        std::minstd_rand random(7);
        std::vector<size_t> order;
        for (size_t i = 0; i < handles.size(); i += 3) order.push_back(i);
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i : order) {
            handles[i].cancel();
            if (random() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        }
    });
    bool finished = velbo::test::runMainUntil(
        [&] { return std::all_of(handles.begin(), handles.end(), [](auto& h) { return h.isDone(); }); }, 120);
    canceller.join();
    ASSERT_TRUE(finished);

    EXPECT_EQ(outcome.other.load(), 0);
    for (size_t i = 0; i < handles.size(); ++i) {
        if (i % 3 != 0) {
            EXPECT_FALSE(handles[i].isCancelled());
        }
    }
    // Every task ended one way or the other, and the ones nobody cancelled all completed.
    int uncancelled = count - static_cast<int>((handles.size() + 2) / 3);
    EXPECT_GE(outcome.completed.load(), uncancelled);
    EXPECT_LE(outcome.completed.load() + outcome.cancelled.load(), count);
    // The actors' own counts agree with what the tasks saw them record.
    long entries = 0;
    for (auto& ledger : ledgers) {
        auto read = [&ledger]() -> Task<long> {
            co_await resumeOn(ledger.executor);
            co_return ledger.entries;
        };
        entries += spawn(ThreadPool::shared(), read()).wait();
    }
    EXPECT_EQ(entries, outcome.recorded.load());
    EXPECT_GT(main.visits, 0);
}

namespace velbo {
namespace {

// A pool whose last owner is one of its own jobs ends on that job's thread; the thread
// then finishes its loop on the queue it shares, never on the freed pool (ThreadSanitizer
// and AddressSanitizer see a use after free otherwise).
TEST(StudioRuntimeStress, AJobMayReleaseTheLastOwnerOfItsPool) {
    for (int round = 0; round < 20; ++round) {
        auto pool = ThreadPool::make(2);
        std::atomic<bool> posted{false}, released{false};
        ThreadPool* raw = pool.get();
        raw->post([owner = std::move(pool), &posted, &released]() mutable {
            // Not before post() has returned: it still reads the pool.
            while (!posted) std::this_thread::yield();
            owner.reset();
            released = true;
        });
        posted = true;
        while (!released) std::this_thread::yield();
        // Time for the detached thread to run on past its job.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace
} // namespace velbo
