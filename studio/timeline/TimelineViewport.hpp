#pragma once

namespace velbo {

// The timeline's zoom (1 ... 64), the fraction of the duration at the middle of the
// view, and whether the person is browsing it by hand. It knows no duration: it works in
// fractions of the timeline.
struct TimelineViewport {
    double zoom = 1;
    double center = 0.5;
    bool browsing = false;

    // Zooms to `to` (held within 1 ... 64) keeping the moment under x, points from the
    // track area's left edge, where it is; zoom 1 shows the whole timeline again.
    void magnify(double to, double at, double width);
    // Where the view goes for a playhead at `fraction`: a visible playhead stops the
    // browsing; else a playing view the person is browsing stays unless playback has just
    // (re)started, and any other jumps to put the playhead in the middle (paused) or 8 %
    // from the left edge (playing).
    TimelineViewport following(double fraction, bool playing, bool restart) const;

    bool operator==(const TimelineViewport&) const = default;
};

} // namespace velbo
