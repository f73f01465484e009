#pragma once

#include <optional>
#include <string>

namespace velbo {

// A named moment of the timeline (a cue, a subtitle line), with an end when it lasts.
struct TimeEvent {
    std::string name;
    double time = 0;
    std::optional<double> end;

    bool operator==(const TimeEvent&) const = default;
};

} // namespace velbo
