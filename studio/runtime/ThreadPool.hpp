#pragma once

#include "Executor.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velbo {

// The shared background executor: a few threads taking jobs from one queue. Detached
// work and the actors' serial queues run on it.
class ThreadPool final : public Executor {
public:
    // The process's pool: as many threads as cores, at least 2 and at most 4 (the Studio
    // shares the machine with the GPU driver's own threads).
    static std::shared_ptr<ThreadPool> shared();
    static std::shared_ptr<ThreadPool> make(int threads);

    ~ThreadPool() override;
    void post(Job job) override;
    // Waits until no job is queued or running, for at most `seconds`; true when idle.
    // The process's end calls it so that no job is still drawing while libraries tear down.
    bool drain(double seconds);
    // drain() of every pool alive, each for at most `seconds`.
    static void drainAll(double seconds);

private:
    // The queue, shared with the threads: a pool whose last owner is one of its own jobs
    // is destroyed on that thread, which detaches and must still find its queue.
    struct Queue {
        std::mutex lock;
        std::condition_variable ready;
        std::condition_variable idle;
        int running = 0;
        std::deque<Job> jobs;
        bool stopping = false;
    };

    explicit ThreadPool(int threads);
    static void work(std::shared_ptr<Queue> queue, ThreadPool* pool);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::vector<std::thread> threads_;
};

} // namespace velbo
