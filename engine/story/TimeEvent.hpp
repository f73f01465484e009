#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// A named moment of the timeline (a cue, a subtitle line), with an end when it lasts.
// Nothing ties `end` to `time`: each producer says what it guarantees.
struct TimeEvent {
    std::string name;
    double time = 0;
    std::optional<double> end;

    bool operator==(const TimeEvent&) const = default;

    // The one order of event lists: by `time` only, equal times in the order added, so
    // readers may rely on it and never on a second key.
    static void sortByTime(std::vector<TimeEvent>& events) {
        std::stable_sort(events.begin(), events.end(), [](const TimeEvent& a, const TimeEvent& b) { return a.time < b.time; });
    }
};

} // namespace velbo
