#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace velbo {

// Thrown where a cancelled task checks for cancellation; the task ends without writing
// anything.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "Cancelled"; }
};

// A task's cancellation flag, shared by the task, the tasks it awaits and whoever holds
// its handle. Cancelling only sets the flag (and wakes sleepers): work stops where it checks.
class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<State>()) {}

    void cancel() const;
    bool isCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }
    // The flag itself, for engine work that looks at a cancel flag between blocks; valid
    // while a copy of this token lives.
    const std::atomic<bool>* flag() const { return &state_->cancelled; }

    // Removes its callback when destroyed.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept { *this = std::move(other); }
        Registration& operator=(Registration&& other) noexcept;
        ~Registration() { reset(); }
        void reset();

    private:
        friend class CancellationToken;
        std::weak_ptr<void> state_;
        std::uint64_t id_ = 0;
    };
    // Calls `callback` once when the token is cancelled (at once, on this thread, when it
    // already is). The callback runs on the cancelling thread and must not block.
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

    bool operator==(const CancellationToken& other) const { return state_ == other.state_; }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex lock;
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::function<void()>> callbacks;
    };
    std::shared_ptr<State> state_;
};

} // namespace velbo
