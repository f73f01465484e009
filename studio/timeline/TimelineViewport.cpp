/*
 * Moves the view about the pointer (magnify) or after the playhead (following). The browsing flag
 * links the two: a zoom that changes the view to anything but 1 sets it, and following then holds
 * a playing view still until the playhead is visible again or playback restarts.
 */
#include "TimelineViewport.hpp"

#include "TimelineWindow.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

void TimelineViewport::magnify(double to, double at, double width) {
    double target = std::isnan(to) ? 1 : std::min(std::max(to, 1.0), 64.0);
    if (target == zoom) return;
    if (target == 1) {
        *this = TimelineViewport{1, 0.5, false};
        return;
    }
    // The same window the timeline draws, over a timeline one unit long, so the new
    // origin comes out as a fraction.
    double current = std::max(1.0, zoom);
    double origin = std::max(std::min(center - 0.5 / zoom, 1 - 0.5 / current), -0.5 / current);
    TimelineWindow window{1, std::max(1.0, width), current, origin};
    double left = window.zoomOrigin(at, target);
    *this = TimelineViewport{target, std::min(std::max(left + 0.5 / target, 0.0), 1.0), true};
}

TimelineViewport TimelineViewport::following(double fraction, bool playing, bool restart) const {
    double left = center - 0.5 / zoom;
    double right = center + 0.5 / zoom;
    if (left <= fraction && fraction < right) return TimelineViewport{zoom, center, false};
    if (playing && browsing && !restart) return *this;
    // The lead puts the playhead near the left edge: at zoom 4 and fraction 0.5 the centre becomes
    // 0.605 and the left edge 0.48, so the playhead sits 0.02 / 0.25 = 8 % in.
    double lead = playing ? 0.42 / zoom : 0;
    double target = zoom < 1 ? 1 : std::min(zoom, 64.0);
    // Half a view from either end, so a jump never shows space outside the timeline.
    double margin = 0.5 / target;
    return TimelineViewport{target, std::min(std::max(fraction + lead, margin), 1 - margin), false};
}

} // namespace velbo
