#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

namespace velbo {

// One persistent worker that takes half of a two-way split: the caller runs one job
// while the helper runs the other, and the call returns when both are done. Starting
// a thread per job would cost more than the jobs it splits.
class HelperThread {
public:
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    template <class Here, class There>
    void runPair(Here&& here, There&& there) {
        auto call = [](void* job) { (*static_cast<std::remove_reference_t<There>*>(job))(); };
        post(call, &there);
        std::exception_ptr mine;
        try {
            here();
        } catch (...) {
            mine = std::current_exception();
        }
        std::exception_ptr theirs = wait();
        if (mine) std::rethrow_exception(mine);
        if (theirs) std::rethrow_exception(theirs);
    }

private:
    void post(void (*fn)(void*), void* arg);
    std::exception_ptr wait();
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    void (*fn_)(void*) = nullptr;
    void* arg_ = nullptr;
    std::atomic<bool> busy_{false};
    bool quit_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace velbo
