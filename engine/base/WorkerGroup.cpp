/*
 * Runs one batch of numbered jobs at a time on parked threads plus the caller. run() publishes the
 * batch under the mutex with a new generation number, which wakes the threads. They and the caller
 * then draw indices from one atomic counter until it passes the count, and the last thread out
 * wakes the caller.
 */
#include "WorkerGroup.hpp"

#include <algorithm>

namespace velbo {

// hardware_concurrency() may return 0 when it cannot tell; the clamp turns that into 1.
int WorkerGroup::cores() { return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8); }

WorkerGroup::WorkerGroup(int threads) {
    int count = threads > 0 ? threads : cores();
    for (int i = 1; i < count; ++i) threads_.emplace_back([this, i] { work(i); });
}

WorkerGroup::~WorkerGroup() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerGroup::take(int thread) {
    for (int index = next_.fetch_add(1, std::memory_order_relaxed); index < count_;
         index = next_.fetch_add(1, std::memory_order_relaxed))
        (*job_)(index, thread);
}

void WorkerGroup::work(int thread) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        take(thread);
        std::lock_guard lock(mutex_);
        // Threads that drew no index count down too, so once pending_ is 0 no thread still reads
        // job_ or count_.
        if (--pending_ == 0) done_.notify_one();
    }
}

void WorkerGroup::run(int count, const std::function<void(int, int)>& job) {
    if (count <= 0) return;
    if (threads_.empty() || count == 1) {
        for (int i = 0; i < count; ++i) job(i, 0);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        pending_ = static_cast<int>(threads_.size());
        ++generation_;
    }
    start_.notify_all();
    take(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
}

} // namespace velbo
