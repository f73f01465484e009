#include "engine/audio/HelperThread.hpp"

namespace velbo {

HelperThread::HelperThread() : thread_([this] { loop(); }) {}

HelperThread::~HelperThread() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void HelperThread::post(void (*fn)(void*), void* arg) {
    {
        std::lock_guard lock(mutex_);
        fn_ = fn;
        arg_ = arg;
        busy_ = true;
        error_ = nullptr;
    }
    wake_.notify_one();
}

std::exception_ptr HelperThread::wait() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !busy_; });
    return error_;
}

void HelperThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || fn_ != nullptr; });
        if (quit_) return;
        auto fn = fn_;
        void* arg = arg_;
        fn_ = nullptr;
        lock.unlock();
        std::exception_ptr error;
        try {
            fn(arg);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        error_ = error;
        busy_ = false;
        finished_.notify_one();
    }
}

} // namespace velbo
