#include "TickSchedule.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

TickSchedule::TickSchedule(double base, double interval) : base_(base), interval_(interval) {}

double TickSchedule::advance(double now) {
    ++count_;
    if (interval_ <= 0 || due() > now) return due();
    count_ = static_cast<std::int64_t>(std::floor((now - base_) / interval_)) + 1;
    while (due() <= now) ++count_; // a time on a slot's edge belongs to the slot before
    return due();
}

int TickSchedule::delayMs(double now) const {
    return static_cast<int>(std::max<long>(0, std::lround((due() - now) * 1000)));
}

} // namespace velbo
