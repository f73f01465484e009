/*
 * One timer thread sleeps until the earliest deadline in a heap, then posts that item to its
 * executor. schedule() and the destructor wake it to look again at the heap and the stop flag.
 * Entries still waiting at destruction are dropped unposted.
 */
#include "SystemClock.hpp"

#include <chrono>
#include <ctime>

namespace velbo {

std::shared_ptr<MediaClock> MediaClock::system() {
    static std::shared_ptr<MediaClock> clock = std::make_shared<SystemClock>();
    return clock;
}

SystemClock::SystemClock() : thread_([this] { run(); }) {}

SystemClock::~SystemClock() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

double SystemClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SystemClock::schedule(double deadline, std::shared_ptr<Executor> executor, std::shared_ptr<WorkItem> item) {
    {
        std::lock_guard guard(lock_);
        entries_.push(Scheduled{deadline, next_++, std::move(executor), std::move(item)});
    }
    // The new deadline may be earlier than the one the thread is sleeping towards.
    changed_.notify_all();
}

void SystemClock::run() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (entries_.empty()) {
            changed_.wait(guard);
            continue;
        }
        double wait = entries_.top().deadline - now();
        if (wait > 0) {
            // steady_clock is CLOCK_MONOTONIC on Linux, the same time as now().
            changed_.wait_for(guard, std::chrono::duration<double>(wait));
            // A wake-up can come early, from a new entry, a stop or spuriously, so everything is
            // checked afresh.
            continue;
        }
        Scheduled due = entries_.top();
        entries_.pop();
        // Released while posting, so that schedule() is not held up by the executor.
        guard.unlock();
        if (!due.item->isCancelled()) {
            auto item = due.item;
            due.executor->post([item] { item->perform(); });
        }
        guard.lock();
    }
}

} // namespace velbo
