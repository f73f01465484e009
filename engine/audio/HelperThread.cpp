#include "engine/audio/HelperThread.hpp"

#include <chrono>

namespace velbo {

namespace {

// How long a thread keeps looking for the other's step before it sleeps: a few quanta
// of the graph's work. Looking yields the processor each time round, so on a machine
// with more threads than processors the two threads do not take turns on one processor
// each waiting for the other; on an idle machine the yields return at once.
constexpr auto kWatch = std::chrono::microseconds(300);

template <class Done>
bool watchFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int looks = 1;; ++looks) {
        if (done()) return true;
        if (looks % 16 == 0 && std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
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

void HelperThread::prime() {
    {
        std::lock_guard lock(mutex_);
        wakeRequested_ = true;
    }
    wake_.notify_one();
}

void HelperThread::offer(void (*fn)(void*), void* arg) {
    fn_ = fn;
    arg_ = arg;
    error_ = nullptr;
    job_.store(offered, std::memory_order_seq_cst);
    // A watching helper sees the offer by itself; a sleeping one needs the call. One that
    // stops watching just now may miss it: the offer is then simply taken back.
    if (!watching_.load(std::memory_order_seq_cst)) prime();
}

bool HelperThread::takeBack() {
    int expected = offered;
    return job_.compare_exchange_strong(expected, none, std::memory_order_acq_rel);
}

std::exception_ptr HelperThread::wait() {
    // The helper started its job about when this thread started its own: a short watch
    // usually sees it finish, which spares a sleep and a wake-up.
    if (!watchFor([this] { return job_.load(std::memory_order_acquire) == done; })) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return job_.load(std::memory_order_acquire) == done; });
    }
    job_.store(none, std::memory_order_relaxed);
    return error_;
}

// Awake: take an offer if one comes within the watch, then go back to sleep.
void HelperThread::watch() {
    const bool took = watchFor([this] {
        int expected = offered;
        return job_.load(std::memory_order_acquire) == offered &&
               job_.compare_exchange_strong(expected, taken, std::memory_order_acq_rel);
    });
    if (!took) return;
    std::exception_ptr error;
    try {
        fn_(arg_);
    } catch (...) {
        error = std::current_exception();
    }
    taken_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(error); // the caller alone owns it from here
        job_.store(done, std::memory_order_release);
    }
    finished_.notify_one();
}

void HelperThread::loop() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || wakeRequested_; });
            if (quit_) return;
            wakeRequested_ = false;
            watching_.store(true, std::memory_order_seq_cst);
        }
        watch();
        watching_.store(false, std::memory_order_seq_cst);
    }
}

} // namespace velbo
