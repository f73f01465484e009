#pragma once

#include "MediaClock.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace velbo {

// CLOCK_MONOTONIC in seconds; scheduled jobs wait on one timer thread of their own.
class SystemClock final : public MediaClock {
public:
    SystemClock();
    ~SystemClock() override;

    double now() const override;
    void schedule(double deadline, std::shared_ptr<Executor> executor, std::shared_ptr<WorkItem> item) override;

private:
    void run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> entries_;
    std::uint64_t next_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace velbo
