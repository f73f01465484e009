#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

namespace velbo {

// One persistent worker that may take half of a two-way split: the caller runs one job
// and offers the other. The helper takes it only if it gets there first; once the
// caller's own job is done it takes back an offer nobody has started. A late or busy
// helper (a loaded machine, a sleeping thread) therefore never delays the caller by more
// than the job it actually took.
//
// A sleeping thread wakes slower than such a job takes: prime() wakes the helper ahead
// of a split it knows is coming, and the helper then watches for the offer for a short
// while before it sleeps again.
class HelperThread {
public:
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // A split is coming soon: wake up and watch for it.
    void prime();

    template <class Here, class There>
    void runPair(Here&& here, There&& there) {
        auto call = [](void* job) { (*static_cast<std::remove_reference_t<There>*>(job))(); };
        offer(call, &there);
        std::exception_ptr mine;
        try {
            here();
        } catch (...) {
            mine = std::current_exception();
        }
        if (takeBack()) {
            // Nobody started the other job: it is ours.
            if (mine) std::rethrow_exception(mine);
            there();
            return;
        }
        std::exception_ptr theirs = wait();
        if (mine) std::rethrow_exception(mine);
        if (theirs) std::rethrow_exception(theirs);
    }

    // Splits whose second job the helper ran (for tests and benchmarks).
    long long jobsTaken() const { return taken_.load(std::memory_order_relaxed); }

private:
    enum Job : int { none, offered, taken, done };

    void offer(void (*fn)(void*), void* arg);
    bool takeBack();
    std::exception_ptr wait();
    void loop();
    void watch();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    bool wakeRequested_ = false;
    std::atomic<bool> watching_{false};
    bool quit_ = false;
    std::atomic<int> job_{none};
    void (*fn_)(void*) = nullptr;
    void* arg_ = nullptr;
    std::exception_ptr error_;
    std::atomic<long long> taken_{0};
    std::thread thread_;
};

} // namespace velbo
