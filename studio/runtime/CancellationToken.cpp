/*
 * Cancelling and registering settle their race under one lock: a callback is either stored for
 * cancel() to run, or run straight away by onCancel(). Callbacks run after that lock is released,
 * so they may use the same token without deadlock. A registration refers to the shared state
 * weakly and does not keep it alive.
 */
#include "CancellationToken.hpp"

#include <vector>

namespace velbo {

void CancellationToken::cancel() const {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard guard(state_->lock);
        if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
        // The swap empties the shared map, so a reset() from here on finds no entry and does not
        // wait for the callback.
        callbacks.swap(state_->callbacks);
    }
    for (auto& [id, callback] : callbacks) callback();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const {
    Registration registration;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->cancelled.load(std::memory_order_acquire)) {
            registration.state_ = state_;
            registration.id_ = ++state_->next;
            state_->callbacks.emplace(registration.id_, std::move(callback));
            return registration;
        }
    }
    callback();
    return registration;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void CancellationToken::Registration::reset() {
    if (auto locked = std::static_pointer_cast<State>(state_.lock())) {
        // Declared outside the lock so that the callback's captures are destroyed after the
        // unlock.
        std::function<void()> dropped;
        {
            std::lock_guard guard(locked->lock);
            auto found = locked->callbacks.find(id_);
            if (found != locked->callbacks.end()) {
                dropped = std::move(found->second);
                locked->callbacks.erase(found);
            }
        }
    }
    state_.reset();
    id_ = 0;
}

} // namespace velbo
