#pragma once

#include "MediaClock.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

namespace velbo {

// A media clock that moves only when told: advance() posts the jobs whose time has come,
// earliest first. For tests of debounces, sleeps and the playback clock's callers.
class ManualClock final : public MediaClock {
public:
    explicit ManualClock(double start = 1000.0) : now_(start) {}

    double now() const override;
    void schedule(double deadline, std::shared_ptr<Executor> executor, std::shared_ptr<WorkItem> item) override;

    void advance(double seconds);
    // How many jobs were ever scheduled; lets a test wait until work it cannot see has
    // reached the clock.
    std::uint64_t scheduledCount() const;
    // Jobs scheduled and neither run nor cancelled yet.
    size_t pendingCount() const;

private:
    mutable std::mutex lock_;
    double now_;
    std::uint64_t scheduled_ = 0;
    std::vector<Scheduled> entries_;
};

} // namespace velbo
