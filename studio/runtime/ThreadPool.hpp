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

private:
    explicit ThreadPool(int threads);
    void work();

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace velbo
