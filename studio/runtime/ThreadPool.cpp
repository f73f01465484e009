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
    for (int i = 0; i < threads; ++i) threads_.emplace_back([queue = queue_, this] { work(queue, this); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard guard(queue_->lock);
        queue_->stopping = true;
    }
    queue_->ready.notify_all();
    for (auto& thread : threads_) {
        // The last owner may be one of our own jobs: that thread ends on its own.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

void ThreadPool::post(Job job) {
    {
        std::lock_guard guard(queue_->lock);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->ready.notify_one();
}

void ThreadPool::work(std::shared_ptr<Queue> queue, ThreadPool* pool) {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(queue->lock);
            queue->ready.wait(guard, [&] { return queue->stopping || !queue->jobs.empty(); });
            // Jobs still queued at shutdown are dropped: the process is ending.
            if (queue->stopping) return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
            ++queue->running;
        }
        // The pool only names the running executor here; it may be gone after the job.
        pool->runJob(job);
        job = Job();
        {
            std::lock_guard guard(queue->lock);
            --queue->running;
        }
        queue->idle.notify_all();
    }
}

bool ThreadPool::drain(double seconds) {
    std::unique_lock guard(queue_->lock);
    return queue_->idle.wait_for(guard, std::chrono::duration<double>(seconds),
                                 [&] { return queue_->jobs.empty() && queue_->running == 0; });
}

} // namespace velbo
