/*
 * Time is a number under a lock, moved by advance(). A job already due when scheduled is posted at
 * once; the others are stored until advance() reaches their deadline, and posting happens after
 * the unlock.
 */
#include "ManualClock.hpp"

#include <algorithm>

namespace velbo {

double ManualClock::now() const {
    std::lock_guard guard(lock_);
    return now_;
}

void ManualClock::schedule(double deadline, std::shared_ptr<Executor> executor, std::shared_ptr<WorkItem> item) {
    bool due = false;
    {
        std::lock_guard guard(lock_);
        ++scheduled_;
        due = deadline <= now_;
        if (!due) entries_.push_back(Scheduled{deadline, scheduled_, executor, item});
    }
    if (due) executor->post([item] { item->perform(); });
}

void ManualClock::advance(double seconds) {
    std::vector<Scheduled> due;
    {
        std::lock_guard guard(lock_);
        now_ += seconds;
        // Waiting entries keep the front and due ones go to the tail: from 1000, advance(2) takes
        // deadlines 1001 and 1002 and leaves 1003.
        auto split = std::stable_partition(entries_.begin(), entries_.end(),
                                           [&](const Scheduled& e) { return e.deadline > now_; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(entries_.end()));
        entries_.erase(split, entries_.end());
    }
    // Comparing b > a gives ascending deadlines, with ties in scheduling order.
    std::sort(due.begin(), due.end(), [](const Scheduled& a, const Scheduled& b) { return b > a; });
    for (auto& entry : due) {
        if (entry.item->isCancelled()) continue;
        auto item = entry.item;
        entry.executor->post([item] { item->perform(); });
    }
}

std::uint64_t ManualClock::scheduledCount() const {
    std::lock_guard guard(lock_);
    return scheduled_;
}

size_t ManualClock::pendingCount() const {
    std::lock_guard guard(lock_);
    // Cancelled entries stay stored until their deadline passes, so they are filtered out here.
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [](const Scheduled& e) { return !e.item->isCancelled(); }));
}

} // namespace velbo
