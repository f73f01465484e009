#pragma once

#include "StudioMark.hpp"
#include "TimelineViewport.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "engine/model/Geometry.hpp"
#include "studio/preview/ClosedRange.hpp"
#include "studio/preview/FrameTimeline.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {

struct LaneLayout;
struct ProjectInfo;

// The visible part of the timeline: its duration (seconds), width (points), zoom (≥ 1)
// and the time at its left edge (seconds). Rebuilt on every layout pass; every drawing
// and gesture of the timeline turns time into points and back through it.
struct TimelineWindow {
    struct Beat {
        double time = 0;
        bool downbeat = false; // the first beat of a bar
        bool operator==(const Beat&) const = default;
    };

    double duration = 0;
    double width = 0;
    double zoom = 1;
    double origin = 0;

    // The window of a timeline `width` points wide seen through a viewport: its middle
    // stays inside the timeline, so at most half a span of empty time shows at either end.
    static TimelineWindow make(const FrameTimeline& timeline, double width, const TimelineViewport& viewport);

    // Seconds across the width.
    double span() const { return duration / zoom; }
    // Points per second.
    double scale() const { return width * zoom / duration; }
    double x(double seconds) const { return (seconds - origin) * scale(); }
    double time(double x) const { return origin + x / scale(); }

    // The origin of this window zoomed to `to` that keeps the time under x under x.
    double zoomOrigin(double x, double to) const;
    // The tempo's beats inside the window and the timeline; none unless they would be at
    // least 8 points apart.
    std::vector<Beat> beats(const std::optional<RuzodiProject::Tempo>& tempo) const;

    // The hover text of a point: the time under it and what lies there in its lane.
    std::string detail(Point point, const ProjectInfo& info, const LaneLayout& layout,
                       const std::vector<StudioMark>& marks) const;
    // The frames of the clip, timed text line, cue or scene under a double-click.
    std::optional<ClosedRange> selection(Point point, const ProjectInfo& info, const LaneLayout& layout) const;

    bool operator==(const TimelineWindow&) const = default;
};

} // namespace velbo
