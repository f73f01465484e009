#pragma once

#include "Job.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace velbo {

// A job that can be cancelled until it starts: once cancelled it never runs, wherever it
// was queued or scheduled.
class WorkItem {
public:
    explicit WorkItem(Job job) : job_(std::move(job)) {}

    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

    // Runs the job unless it was cancelled; a second call does nothing.
    void perform() {
        Job job;
        {
            std::lock_guard guard(lock_);
            if (cancelled_.load() || !job_) return;
            job = std::move(job_);
        }
        job();
    }

private:
    std::mutex lock_;
    Job job_;
    std::atomic<bool> cancelled_{false};
};

} // namespace velbo
