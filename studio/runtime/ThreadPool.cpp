#include "ThreadPool.hpp"

#include <algorithm>
#include <chrono>

namespace velbo {

std::shared_ptr<ThreadPool> ThreadPool::shared() {
    static std::shared_ptr<ThreadPool> pool =
        make(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4));
    return pool;
}

namespace {
// Every pool made, for drainAll at the process's end.
std::mutex poolsLock;
std::vector<std::weak_ptr<ThreadPool>>& pools() {
    static auto* all = new std::vector<std::weak_ptr<ThreadPool>>();
    return *all;
}
} // namespace

std::shared_ptr<ThreadPool> ThreadPool::make(int threads) {
    auto pool = std::shared_ptr<ThreadPool>(new ThreadPool(std::max(threads, 1)));
    std::lock_guard guard(poolsLock);
    auto& all = pools();
    std::erase_if(all, [](const auto& weak) { return weak.expired(); });
    all.push_back(pool);
    return pool;
}

void ThreadPool::drainAll(double seconds) {
    std::vector<std::shared_ptr<ThreadPool>> alive;
    {
        std::lock_guard guard(poolsLock);
        for (const auto& weak : pools())
            if (auto pool = weak.lock()) alive.push_back(std::move(pool));
    }
    for (const auto& pool : alive) pool->drain(seconds);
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
            ++running_;
        }
        runJob(job);
        job = Job();
        {
            std::lock_guard guard(lock_);
            --running_;
        }
        idle_.notify_all();
    }
}

bool ThreadPool::drain(double seconds) {
    std::unique_lock guard(lock_);
    return idle_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return jobs_.empty() && running_ == 0; });
}

} // namespace velbo
