#include "engine/audio/HelperThread.hpp"

namespace velbo {

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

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
    // The two halves take about as long: a short spin usually sees the helper finish,
    // which spares this thread a sleep and a wake-up on a busy machine.
    for (int i = 0; i < 20000 && busy_.load(std::memory_order_acquire); ++i) relax();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !busy_.load(std::memory_order_acquire); });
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
        busy_.store(false, std::memory_order_release);
        finished_.notify_one();
    }
}

} // namespace velbo
