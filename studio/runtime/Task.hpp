#pragma once

#include "CancellationToken.hpp"
#include "Executor.hpp"
#include "MediaClock.hpp"
#include "ThreadPool.hpp"
#include "WorkItem.hpp"

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace velbo {

// The Studio's tasks: C++ coroutines that hop between executors, share a cancellation
// token with the tasks they await and come back to the executor they awaited from (an
// awaited call into an actor resumes its caller on the caller's own executor).
//
//   Task<Frame> draw(int index) {                // a method of an actor
//       co_await resumeOn(executor_);             // onto the actor's queue
//       ...
//   }
//   Task<> load() {                               // spawned on the main executor
//       auto frame = co_await session->draw(0);   // back on the main thread after it
//       if (co_await isCancelled()) co_return;    // the staleness guard
//   }
//
// A Task starts when it is awaited or spawned; spawn() gives a handle to cancel it and
// to await its result.

struct TaskPromiseBase {
    CancellationToken token;
    std::coroutine_handle<> continuation;
    std::shared_ptr<Executor> resumeOn;
    std::exception_ptr error;
};

namespace detail {

// Hands control back to the awaiting coroutine, on the executor it awaited from.
struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
        auto& promise = self.promise();
        std::coroutine_handle<> next = promise.continuation;
        std::shared_ptr<Executor> where = std::move(promise.resumeOn);
        if (!next) return std::noop_coroutine();
        if (where && !where->isCurrent()) {
            // After the post this frame may be destroyed by the resumed parent: touch nothing.
            where->post([next] { next.resume(); });
            return std::noop_coroutine();
        }
        return next;
    }
    void await_resume() noexcept {}
};

template <class T>
struct ReturnSlot {
    std::optional<T> value;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() { return std::move(*value); }
};

template <>
struct ReturnSlot<void> {
    void return_void() {}
    void take() {}
};

template <class P>
constexpr void requireTask() {
    static_assert(std::is_base_of_v<TaskPromiseBase, P>, "only a Task can ask for its cancellation token");
}

} // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : TaskPromiseBase, detail::ReturnSlot<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        detail::FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    struct Awaiter {
        Handle child;
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) {
            auto& promise = child.promise();
            promise.continuation = parent;
            if constexpr (std::is_base_of_v<TaskPromiseBase, P>) promise.token = parent.promise().token;
            promise.resumeOn = Executor::current();
            return child;
        }
        T await_resume() {
            auto& promise = child.promise();
            if (promise.error) std::rethrow_exception(promise.error);
            return promise.take();
        }
    };
    Awaiter operator co_await() && { return Awaiter{handle_}; }

private:
    explicit Task(Handle handle) : handle_(handle) {}
    Handle handle_;
};

// Continues on `executor`; no hop when the coroutine already runs there.
struct ResumeOn {
    std::shared_ptr<Executor> executor;
    bool await_ready() const { return executor->isCurrent(); }
    void await_suspend(std::coroutine_handle<> self) const {
        auto target = executor;
        target->post([self] { self.resume(); });
    }
    void await_resume() const noexcept {}
};
inline ResumeOn resumeOn(std::shared_ptr<Executor> executor) { return ResumeOn{std::move(executor)}; }

namespace detail {
struct TokenAwaiter {
    CancellationToken token;
    bool await_ready() noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) noexcept {
        requireTask<P>();
        token = self.promise().token;
        return false;
    }
};
struct CurrentToken : TokenAwaiter {
    CancellationToken await_resume() { return token; }
};
struct IsCancelled : TokenAwaiter {
    bool await_resume() { return token.isCancelled(); }
};
struct CheckCancellation : TokenAwaiter {
    void await_resume() {
        if (token.isCancelled()) throw CancellationError();
    }
};
} // namespace detail

// The running task's cancellation token.
inline detail::CurrentToken currentToken() { return {}; }
// Whether the running task was cancelled.
inline detail::IsCancelled isCancelled() { return {}; }
// Throws CancellationError when the running task was cancelled.
inline detail::CheckCancellation checkCancellation() { return {}; }

namespace detail {
// Resumes after a while on the media clock, on the executor it was awaited from; a
// cancellation wakes it at once and makes it throw CancellationError.
struct SleepAwaiter {
    std::shared_ptr<MediaClock> clock;
    double seconds;

    struct Shared {
        std::mutex lock;
        std::atomic<bool> fired{false};
        CancellationToken token;
        std::shared_ptr<WorkItem> timer;
        CancellationToken::Registration registration;
    };
    std::shared_ptr<Shared> shared;

    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> self) {
        requireTask<P>();
        // Cancellation may resume (and free) this awaiter before we return: copy what we need.
        std::shared_ptr<MediaClock> sleepClock = clock;
        const double delay = seconds;
        auto state = std::make_shared<Shared>();
        shared = state;
        state->token = self.promise().token;
        std::shared_ptr<Executor> where = Executor::current();
        if (!where) where = ThreadPool::shared();
        std::coroutine_handle<> resume = self;
        auto timer = std::make_shared<WorkItem>([state, resume] {
            if (!state->fired.exchange(true)) resume.resume();
        });
        {
            std::lock_guard guard(state->lock);
            state->timer = timer;
        }
        // From here on the coroutine may resume on another thread: use only locals.
        auto registration = state->token.onCancel([state, resume, where] {
            if (state->fired.exchange(true)) return;
            {
                std::lock_guard guard(state->lock);
                state->timer->cancel();
            }
            where->post([resume] { resume.resume(); });
        });
        {
            std::lock_guard guard(state->lock);
            state->registration = std::move(registration);
        }
        sleepClock->schedule(sleepClock->now() + delay, where, timer);
    }
    void await_resume() {
        CancellationToken::Registration registration;
        {
            std::lock_guard guard(shared->lock);
            registration = std::move(shared->registration);
            shared->timer->cancel();
        }
        if (shared->token.isCancelled()) throw CancellationError();
    }
};
} // namespace detail

// Sleeps `seconds` on `clock` (the system media clock by default).
inline detail::SleepAwaiter sleepFor(double seconds, std::shared_ptr<MediaClock> clock = nullptr) {
    return detail::SleepAwaiter{clock ? std::move(clock) : MediaClock::system(), seconds, nullptr};
}

namespace detail {

template <class T>
struct SpawnState {
    CancellationToken token;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    std::vector<std::pair<std::coroutine_handle<>, std::shared_ptr<Executor>>> waiters;

    void complete() {
        std::vector<std::pair<std::coroutine_handle<>, std::shared_ptr<Executor>>> waiting;
        {
            std::lock_guard guard(lock);
            done = true;
            waiting.swap(waiters);
        }
        finished.notify_all();
        for (auto& [handle, executor] : waiting) {
            if (executor) executor->post([h = handle] { h.resume(); });
            else handle.resume();
        }
    }
};

// The frame that runs a spawned task to its end and then frees itself.
struct Detached {
    struct promise_type : TaskPromiseBase {
        Detached get_return_object() { return Detached{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

template <class T>
Detached drive(Task<T> task, std::shared_ptr<SpawnState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace(true);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->complete();
}

} // namespace detail

// A started task: cancel it, ask whether it ended, await or wait for its result.
template <class T = void>
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::SpawnState<T>> state) : state_(std::move(state)) {}

    explicit operator bool() const { return state_ != nullptr; }
    void cancel() const {
        if (state_) state_->token.cancel();
    }
    bool isCancelled() const { return state_ && state_->token.isCancelled(); }
    bool isDone() const {
        if (!state_) return false;
        std::lock_guard guard(state_->lock);
        return state_->done;
    }
    CancellationToken token() const { return state_->token; }

    // Blocks the calling thread until the task ends; never call it from the executor the
    // task needs.
    T wait() const {
        std::unique_lock guard(state_->lock);
        state_->finished.wait(guard, [&] { return state_->done; });
        return result();
    }

    struct Awaiter {
        std::shared_ptr<detail::SpawnState<T>> state;
        bool await_ready() {
            std::lock_guard guard(state->lock);
            return state->done;
        }
        bool await_suspend(std::coroutine_handle<> self) {
            std::lock_guard guard(state->lock);
            if (state->done) return false;
            state->waiters.emplace_back(self, Executor::current());
            return true;
        }
        T await_resume() { return TaskHandle(state).result(); }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }

private:
    T result() const {
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return *state_->value;
    }
    std::shared_ptr<detail::SpawnState<T>> state_;
};

// Starts `task` on `executor` (later, never inside this call) with the given cancellation
// token (a fresh one by default).
template <class T>
TaskHandle<T> spawn(std::shared_ptr<Executor> executor, Task<T> task, CancellationToken token = CancellationToken()) {
    auto state = std::make_shared<detail::SpawnState<T>>();
    state->token = token;
    auto driver = detail::drive<T>(std::move(task), state);
    driver.handle.promise().token = state->token;
    executor->post([h = driver.handle] { h.resume(); });
    return TaskHandle<T>(state);
}

} // namespace velbo
