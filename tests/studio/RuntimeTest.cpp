/*
 * Exercises the coroutine runtime from the thread that owns the main loop. A test spawns a task on
 * an executor, then turns the main loop with runMainUntil until the handle is done or a manual
 * clock holds the expected timer. Values and errors come back through co_await or wait(), and
 * cancellation arrives as a CancellationError. The task bodies are lambdas that capture test
 * locals by reference, so the lambda and those locals have to outlive the task.
 */
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ManualClock.hpp"
#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/Task.hpp"
#include "support/MainLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace velbo;
using velbo::test::runMainUntil;

namespace {

// An actor in miniature: state touched only on its own serial executor.
struct Counter {
    std::shared_ptr<SerialExecutor> executor = SerialExecutor::make("counter");
    int value = 0;
    std::thread::id lastThread;

    // The hop comes first, so both fields are written only by the serial executor's jobs and need
    // no lock. The awaiting task gets the new value: 1 from the first call, 2 from the second.
    Task<int> increment() {
        co_await resumeOn(executor);
        lastThread = std::this_thread::get_id();
        co_return ++value;
    }
    // Throws after the hop, so the error starts on the actor's executor and has to cross back to
    // whoever awaits the task.
    Task<int> fail() {
        co_await resumeOn(executor);
        throw std::runtime_error("actor failed");
    }
};

} // namespace

TEST(StudioRuntime, AwaitingAnActorComesBackToTheMainThread) {
    Counter counter;
    auto mainThread = std::this_thread::get_id();
    std::vector<bool> onMain;
    int result = 0;
    auto body = [&]() -> Task<> {
        onMain.push_back(std::this_thread::get_id() == mainThread);
        // The increment itself runs on the counter's executor; the flag pushed next records where
        // this body resumes.
        result = co_await counter.increment();
        onMain.push_back(std::this_thread::get_id() == mainThread);
        result += co_await counter.increment();
        onMain.push_back(std::this_thread::get_id() == mainThread);
    };
    auto handle = spawn(MainExecutor::shared(), body());
    ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
    // The two increments return 1 and 2, which add up to 3.
    EXPECT_EQ(result, 3);
    EXPECT_NE(counter.lastThread, mainThread);
}

TEST(StudioRuntime, SpawnedWorkStartsLaterNotInsideTheCall) {
    bool ran = false;
    auto body = [&]() -> Task<> {
        ran = true;
        co_return;
    };
    auto handle = spawn(MainExecutor::shared(), body());
    // The main loop has not turned since spawn, so a true value here would mean the body ran
    // inside the call.
    EXPECT_FALSE(ran);
    ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
    EXPECT_TRUE(ran);
}

TEST(StudioRuntime, ErrorsTravelBackToTheAwaitingTask) {
    Counter counter;
    std::string caught;
    auto body = [&]() -> Task<> {
        try {
            co_await counter.fail();
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
    };
    auto handle = spawn(MainExecutor::shared(), body());
    ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(caught, "actor failed");

    // Blocking in wait() works here because neither the pool nor the counter's executor needs the
    // main loop. A task bound for the main executor could not move on while this thread waits.
    auto failing = spawn(ThreadPool::shared(), counter.fail());
    EXPECT_THROW(failing.wait(), std::runtime_error);
}

TEST(StudioRuntime, SerialExecutorRunsOneJobAtATimeInPostingOrder) {
    auto serial = SerialExecutor::make("order");
    std::vector<int> seen; // touched only by the serial executor's jobs
    std::atomic<int> inside{0}, overlaps{0}, done{0};
    constexpr int perThread = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                serial->post([&, t, i] {
                    // fetch_add returns the count from before, so a nonzero result means another
                    // job was still between its add and its subtract.
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    // The number holds both poster and position: t = 2 and i = 7 give 1007, and
                    // 1007 / 500 gives back poster 2.
                    seen.push_back(t * perThread + i);
                    inside.fetch_sub(1);
                    done.fetch_add(1);
                });
            }
        });
    }
    // Joining proves only that the jobs were posted. The loop after it waits until 2000 have run,
    // and since each counts itself done after its push, the vector is complete before it is read
    // here.
    for (auto& poster : posters) poster.join();
    while (done.load() < 4 * perThread) std::this_thread::yield();
    EXPECT_EQ(overlaps.load(), 0);
    // Each poster's jobs keep their order.
    for (int t = 0; t < 4; ++t) {
        // Starts below zero because poster 0's first value is 0.
        int last = -1;
        for (int value : seen) {
            if (value / perThread != t) continue;
            EXPECT_GT(value, last);
            last = value;
        }
    }
}

TEST(StudioRuntime, CancellationReachesAwaitedTasksAtTheirChecks) {
    auto clock = std::make_shared<ManualClock>();
    std::vector<std::string> steps;
    auto child = [&]() -> Task<> {
        steps.push_back("child checks");
        co_await checkCancellation();
        steps.push_back("child went on");
    };
    auto parent = [&]() -> Task<> {
        steps.push_back(co_await isCancelled() ? "cancelled" : "running");
        co_await sleepFor(10, clock); // cancelled while asleep
        steps.push_back("woke normally");
        co_await child();
    };
    auto handle = spawn(MainExecutor::shared(), parent());
    // One pending timer shows that the parent is asleep, so the cancel below lands in the sleep
    // and not before the first step.
    ASSERT_TRUE(runMainUntil([&] { return clock->pendingCount() == 1; }));
    handle.cancel();
    ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
    // The cancelled sleep throws, so neither the step after it nor the child runs.
    EXPECT_EQ(steps, (std::vector<std::string>{"running"}));
    EXPECT_THROW(handle.wait(), CancellationError);
    // The sleeper's timer is dropped with it.
    EXPECT_EQ(clock->pendingCount(), 0u);

    steps.clear();
    CancellationToken token;
    token.cancel();
    // The token is cancelled before the spawn, yet the body still starts: it records its first
    // step and stops at its own check.
    auto late = spawn(MainExecutor::shared(), child(), token);
    ASSERT_TRUE(runMainUntil([&] { return late.isDone(); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"child checks"}));
    EXPECT_THROW(late.wait(), CancellationError);
}

TEST(StudioRuntime, SleepResumesWhenTheClockReachesItsTime) {
    auto clock = std::make_shared<ManualClock>();
    int wakes = 0;
    auto body = [&]() -> Task<> {
        co_await sleepFor(0.15, clock);
        ++wakes;
        co_await sleepFor(0.15, clock);
        ++wakes;
    };
    auto handle = spawn(MainExecutor::shared(), body());
    ASSERT_TRUE(runMainUntil([&] { return clock->pendingCount() == 1; }));
    clock->advance(0.14);
    // Gives a wake that came too early the chance to run before the count is checked.
    velbo::test::runMainFor(0.05);
    EXPECT_EQ(wakes, 0);
    clock->advance(0.01);
    // The second sleep must be registered before the clock moves again. If it began after the
    // advance, it would count its 0.15 s from the later time and the task would never finish.
    ASSERT_TRUE(runMainUntil([&] { return wakes == 1 && clock->pendingCount() == 1; }));
    clock->advance(0.15);
    ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(wakes, 2);
}

TEST(StudioRuntime, CancelledWorkItemNeverRuns) {
    auto clock = std::make_shared<ManualClock>();
    auto serial = SerialExecutor::make("items");
    std::atomic<int> ran{0};
    auto kept = std::make_shared<WorkItem>([&] { ran.fetch_add(1); });
    // Adds 10 instead of 1, so the total tells which item ran: 1 for the kept one alone, 11 for
    // both.
    auto dropped = std::make_shared<WorkItem>([&] { ran.fetch_add(10); });
    clock->schedule(clock->now() + 0.25, serial, kept);
    clock->schedule(clock->now() + 0.25, serial, dropped);
    dropped->cancel();
    clock->advance(0.25);
    // An empty task on the same serial executor. It queues behind the items the clock has just
    // released, so once it is done they have had their turn.
    auto fence = spawn(serial, [&]() -> Task<> { co_return; }());
    fence.wait();
    EXPECT_EQ(ran.load(), 1);
    kept->perform(); // a second run does nothing
    EXPECT_EQ(ran.load(), 1);
}

TEST(StudioRuntime, HandlesCanBeAwaitedByOtherTasks) {
    Counter counter;
    auto first = spawn(ThreadPool::shared(), counter.increment());
    int seen = 0;
    // The pool may finish the first task before or after this await begins; the result has to be 1
    // either way.
    auto waiter = [&]() -> Task<> { seen = co_await first; };
    auto handle = spawn(MainExecutor::shared(), waiter());
    ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(seen, 1);
}
