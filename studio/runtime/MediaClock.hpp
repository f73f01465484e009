#pragma once

#include "Executor.hpp"
#include "WorkItem.hpp"

#include <cstdint>
#include <memory>

namespace velbo {

// The monotonic media clock: seconds that never jump, and jobs run when it reaches a
// time. The Studio reads the system one; tests put a manual one in its place, so timing
// rules are checked by moving time instead of waiting for it.
class MediaClock {
public:
    virtual ~MediaClock() = default;

    // Seconds on this clock.
    virtual double now() const = 0;
    // Posts `item` to `executor` once now() ≥ `deadline` (at once when it is already
    // past). Cancelling the item before it runs drops it.
    virtual void schedule(double deadline, std::shared_ptr<Executor> executor, std::shared_ptr<WorkItem> item) = 0;

    // The system's monotonic clock (CLOCK_MONOTONIC), with one timer thread.
    static std::shared_ptr<MediaClock> system();

protected:
    // A job waiting for its time; `order` keeps jobs of one time in scheduling order.
    struct Scheduled {
        double deadline;
        std::uint64_t order;
        std::shared_ptr<Executor> executor;
        std::shared_ptr<WorkItem> item;
        bool operator>(const Scheduled& other) const {
            return deadline != other.deadline ? deadline > other.deadline : order > other.order;
        }
    };
};

} // namespace velbo
