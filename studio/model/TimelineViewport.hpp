#pragma once

namespace velbo {

// The timeline's zoom (1 ... 64), the fraction of the duration at the middle of the
// view, and whether the person is browsing it by hand.
struct TimelineViewport {
    double zoom = 1;
    double center = 0.5;
    bool browsing = false;

    bool operator==(const TimelineViewport&) const = default;
};

// The visible part of the timeline: its duration (seconds), width (points), zoom (≥ 1)
// and the time at its left edge (seconds).
struct TimelineWindow {
    double duration = 0;
    double width = 0;
    double zoom = 1;
    double origin = 0;
};

} // namespace velbo
