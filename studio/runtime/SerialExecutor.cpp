/*
 * Jobs wait in a locked queue while at most one drain() is posted or running on the target, which
 * keeps them serial even when the target has many threads. The scheduled_ flag stands for that one
 * drain.
 */
#include "SerialExecutor.hpp"

#include "ThreadPool.hpp"

namespace velbo {

std::shared_ptr<SerialExecutor> SerialExecutor::make(std::string label, std::shared_ptr<Executor> target) {
    return std::shared_ptr<SerialExecutor>(new SerialExecutor(std::move(label), std::move(target)));
}

SerialExecutor::SerialExecutor(std::string label, std::shared_ptr<Executor> target)
    : label_(std::move(label)), target_(target ? std::move(target) : ThreadPool::shared()) {}

void SerialExecutor::post(Job job) {
    bool schedule = false;
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule) {
        auto self = std::static_pointer_cast<SerialExecutor>(shared_from_this());
        target_->post([self] { self->drain(); });
    }
}

void SerialExecutor::drain() {
    // A bounded batch, then the thread goes back to the target, so that one busy actor
    // cannot hold a pool thread for ever.
    for (int served = 0; served < 64; ++served) {
        Job job;
        {
            std::lock_guard guard(lock_);
            if (jobs_.empty()) {
                // Cleared under the lock that saw the queue empty, so a concurrent post is either
                // found here or schedules a new drain.
                scheduled_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        runJob(job);
    }
    // scheduled_ stays true across this hand-over: of 100 queued jobs, 64 run now and 36 in the
    // next drain.
    auto self = std::static_pointer_cast<SerialExecutor>(shared_from_this());
    target_->post([self] { self->drain(); });
}

} // namespace velbo
