#pragma once

#include <array>
#include <atomic>
#include <csignal>

namespace velbo {

// While alive, SIGINT, SIGTERM and SIGHUP only raise a flag that long work looks at, so
// the work ends through its own error path and its temporary files go with it; the
// signals' earlier handling comes back afterwards. One at a time.
class StopSignals {
public:
    StopSignals() {
        stopped().store(false);
        struct sigaction action {};
        action.sa_handler = [](int) { stopped().store(true); };
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < signals.size(); ++i) ::sigaction(signals[i], &action, &previous_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < signals.size(); ++i) ::sigaction(signals[i], &previous_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    const std::atomic<bool>* flag() const { return &stopped(); }

private:
    static constexpr std::array<int, 3> signals{SIGINT, SIGTERM, SIGHUP};
    static std::atomic<bool>& stopped() {
        static std::atomic<bool> flag{false};
        static_assert(std::atomic<bool>::is_always_lock_free);
        return flag;
    }
    std::array<struct sigaction, 3> previous_{};
};

} // namespace velbo
