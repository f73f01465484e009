#include "ThreadPool.hpp"

#include <algorithm>

namespace velbo {

std::shared_ptr<ThreadPool> ThreadPool::shared() {
    static std::shared_ptr<ThreadPool> pool =
        make(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4));
    return pool;
}

std::shared_ptr<ThreadPool> ThreadPool::make(int threads) {
    return std::shared_ptr<ThreadPool>(new ThreadPool(std::max(threads, 1)));
}

ThreadPool::ThreadPool(int threads) {
    threads_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        // The last owner may be one of our own jobs.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

void ThreadPool::post(Job job) {
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
            // Jobs still queued at shutdown are dropped: the process is ending.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        runJob(job);
    }
}

} // namespace velbo
