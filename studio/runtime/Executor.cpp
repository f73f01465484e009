/*
 * A thread-local pointer names the executor whose job the calling thread is running, and runJob()
 * sets it around each job.
 */
#include "Executor.hpp"

#include "MainExecutor.hpp"

namespace velbo {

namespace {
thread_local Executor* runningExecutor = nullptr;
}

bool Executor::isCurrent() const { return runningExecutor == this; }

std::shared_ptr<Executor> Executor::current() {
    if (runningExecutor) return runningExecutor->shared_from_this();
    if (MainExecutor::onMainThread()) return MainExecutor::shared();
    return nullptr;
}

void Executor::runJob(Job& job) {
    Executor* outer = runningExecutor;
    runningExecutor = this;
    // Puts the outer executor back even when the job throws, so nested runs unwind in order.
    struct Restore {
        Executor* outer;
        ~Restore() { runningExecutor = outer; }
    } restore{outer};
    job();
}

} // namespace velbo
