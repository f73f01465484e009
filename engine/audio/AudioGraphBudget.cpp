/*
 * Keeps a running byte total for each pool, shared by the holders of one budget. A `Share` adds to
 * the total through `add` and remembers its own part, which `clear` subtracts again.
 */
#include "engine/audio/AudioGraphBudget.hpp"

#include "engine/audio/AudioGraphError.hpp"

namespace velbo {

namespace {

const char* poolName(AudioGraphBudget::Pool pool) {
    switch (pool) {
    case AudioGraphBudget::Pool::delay: return "delay lines";
    case AudioGraphBudget::Pool::buffer: return "audio buffers";
    case AudioGraphBudget::Pool::impulse: return "convolution impulses";
    }
    return "audio memory";
}

} // namespace

std::int64_t AudioGraphBudget::limit(Pool pool) {
    switch (pool) {
    case Pool::delay: return delayLimit;
    case Pool::buffer: return bufferLimit;
    case Pool::impulse: return impulseLimit;
    }
    return 0;
}

// Reaching the limit exactly is allowed. With 209715200 bytes of delay lines in use, 104857600
// more make 314572800, past 268435456, so it throws with both counters untouched. A negative
// request or an overflowed sum has no meaningful total and is reported as "too many".
void AudioGraphBudget::Share::add(std::int64_t bytes, const std::string& what) {
    std::int64_t& used = budget_->used_[static_cast<std::size_t>(pool_)];
    std::int64_t total = 0;
    if (bytes < 0 || __builtin_add_overflow(used, bytes, &total) || total > limit(pool_))
        throw AudioGraphError(what + ": " + (bytes < 0 || total < used ? std::string("too many") : std::to_string(total)) +
                              " bytes of " + poolName(pool_) + " exceed " + std::to_string(limit(pool_)) + " byte limit");
    used = total;
    bytes_ += bytes;
}

void AudioGraphBudget::Share::clear() {
    if (budget_) budget_->used_[static_cast<std::size_t>(pool_)] -= bytes_;
    // Zeroed so that the destructor, which clears again, does not subtract the same bytes twice.
    bytes_ = 0;
}

} // namespace velbo
