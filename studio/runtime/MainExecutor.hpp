#pragma once

#include "Executor.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace velbo {

// The main thread's executor: jobs run inside the Qt event loop, in posting order, one
// at a time, between other events. The queue is ours (a mutex and an eventfd that wakes
// the loop), so a hand-over from any thread is ordered by primitives every checker sees.
class MainExecutor final : public Executor {
public:
    // Makes the main executor; call once on the main thread after the QCoreApplication exists.
    static void install();
    // The installed main executor (installs it when called on the main thread first).
    static std::shared_ptr<MainExecutor> shared();
    // Whether the calling thread is the Qt application's thread.
    static bool onMainThread();

    ~MainExecutor() override;
    void post(Job job) override;
    bool isCurrent() const override;

    // Runs the queued jobs now (the event loop does this by itself); for loops that
    // wait on the main thread without returning to Qt.
    void drain();

private:
    MainExecutor();

    std::mutex lock_;
    std::deque<Job> jobs_;
    std::atomic<bool> woken_{false};
    int wake_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace velbo
