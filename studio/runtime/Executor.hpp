#pragma once

#include "Job.hpp"

#include <memory>

namespace velbo {

// Where work runs: the main thread's event loop, an actor's serial queue, or the pool.
// Executors are always owned by shared pointers, so that work suspended on one keeps it
// alive until it resumes there.
class Executor : public std::enable_shared_from_this<Executor> {
public:
    virtual ~Executor() = default;

    // Queues a job; jobs posted from one thread run in the order they were posted.
    virtual void post(Job job) = 0;
    // Whether the calling thread is running this executor's work right now.
    virtual bool isCurrent() const;

    // The executor whose work the calling thread runs: the one inside whose job we are,
    // else the main executor on the main thread, else none (a plain thread).
    static std::shared_ptr<Executor> current();

protected:
    // Runs one job with this executor as the calling thread's current one.
    void runJob(Job& job);
};

} // namespace velbo
