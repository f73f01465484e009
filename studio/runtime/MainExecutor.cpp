/*
 * Posted jobs enter a locked queue, and an eventfd write wakes the Qt loop, whose notifier calls
 * drain() on the main thread. The woken_ flag lets a burst of posts share one write. A single
 * instance, kept in a function-local static, serves all callers.
 */
#include "MainExecutor.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cstdint>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velbo {

namespace {
std::mutex installLock;
std::shared_ptr<MainExecutor>& installed() {
    static std::shared_ptr<MainExecutor> executor;
    return executor;
}
} // namespace

bool MainExecutor::onMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void MainExecutor::install() {
    if (!onMainThread()) throw std::logic_error("The main executor is installed on the main thread");
    std::lock_guard guard(installLock);
    if (!installed()) installed() = std::shared_ptr<MainExecutor>(new MainExecutor());
}

std::shared_ptr<MainExecutor> MainExecutor::shared() {
    {
        std::lock_guard guard(installLock);
        if (installed()) return installed();
    }
    install();
    return installed();
}

MainExecutor::MainExecutor() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::runtime_error("Cannot create the main executor's wake-up");
    notifier_ = new QSocketNotifier(wake_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
        std::uint64_t count = 0;
        // Reading resets the eventfd counter; left non-zero, it would make the notifier fire
        // again. The descriptor is non-blocking, so the next read fails and ends the loop.
        while (read(wake_, &count, sizeof count) > 0) {
        }
        drain();
    });
}

MainExecutor::~MainExecutor() {
    delete notifier_;
    if (wake_ >= 0) close(wake_);
}

bool MainExecutor::isCurrent() const { return onMainThread(); }

void MainExecutor::post(Job job) {
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
    }
    // Just the post that turns the flag from false to true writes: three posts before a drain cost
    // one write.
    if (!woken_.exchange(true)) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
    }
}

void MainExecutor::drain() {
    // Clear the flag before taking the jobs: a post after this point wakes the loop again.
    woken_.store(false);
    std::deque<Job> batch;
    {
        std::lock_guard guard(lock_);
        batch.swap(jobs_);
    }
    // Jobs posted meanwhile land in jobs_, not in this batch, and wait for the next drain.
    for (Job& job : batch) runJob(job);
}

} // namespace velbo
