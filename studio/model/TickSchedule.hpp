#pragma once

#include <cstdint>

namespace velbo {

// Tick times on an absolute base: the n-th tick is due at base + n × interval, so the
// timer's whole milliseconds never add up to a drift (1/60 s is no whole number of them).
// A tick that comes more than an interval late skips to the next one due instead of
// firing a burst to catch up.
class TickSchedule {
public:
    TickSchedule() = default;
    // Starts counting at `base` (seconds); the first tick is due one interval later.
    TickSchedule(double base, double interval);

    double interval() const { return interval_; }
    // When the coming tick is due.
    double due() const { return base_ + static_cast<double>(count_) * interval_; }
    // After a tick at `now`: moves on to the next tick due after it and returns its time.
    double advance(double now);
    // Whole milliseconds to wait from `now` for the coming tick, never negative.
    int delayMs(double now) const;

private:
    double base_ = 0;
    double interval_ = 0;
    std::int64_t count_ = 1;
};

} // namespace velbo
