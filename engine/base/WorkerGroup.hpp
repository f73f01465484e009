#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velbo {

// Threads kept for their owner's life that share out the numbered jobs of one batch at
// a time; the calling thread works too. Jobs are taken one at a time from a counter, so
// uneven jobs still keep every thread busy. Locks only at a batch's start and end.
class WorkerGroup {
public:
    // `threads` 0: one per core, at most 8; 1: everything on the caller's thread.
    explicit WorkerGroup(int threads = 0);
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Cores of the machine, at most 8.
    static int cores();

    // All threads, the caller's included.
    int threads() const { return static_cast<int>(threads_.size()) + 1; }

    // Runs job(0) … job(count - 1), each once, and returns when all have finished. `job`
    // gets the index and the number of the thread running it (0 the caller's), below
    // threads(). One batch at a time.
    void run(int count, const std::function<void(int index, int thread)>& job);

private:
    void work(int thread);
    void take(int thread);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    std::uint64_t generation_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
    int count_ = 0;
    const std::function<void(int, int)>* job_ = nullptr;
    std::atomic<int> next_{0};
};

} // namespace velbo
