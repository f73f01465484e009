/*
 * Turns one scroll event into a viewport change in two steps: decide picks pass, zoom or pan from
 * the gathered input without changing it, and applied carries that choice out on a viewport.
 * Delta::of settles the unit beforehand, points or wheel lines, and decide bases its step sizes on
 * it. A default Decision means pass, so the early returns leave the viewport as it was.
 */
#include "TimelineScroll.hpp"

#include "LaneLayout.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

static_assert(TimelineScroll::inset == LaneLayout::iconWidth + 8);

namespace {

// Wheel units per line, and the points a line pans.
constexpr double unitsPerLine = 120;
constexpr double pointsPerLine = 32;

} // namespace

TimelineScroll::Modifiers TimelineScroll::Modifiers::of(Qt::KeyboardModifiers keys) {
    return {keys.testFlag(Qt::ControlModifier), keys.testFlag(Qt::AltModifier), keys.testFlag(Qt::MetaModifier),
            keys.testFlag(Qt::ShiftModifier)};
}

TimelineScroll::Delta TimelineScroll::Delta::of(QPoint pixelDelta, QPoint angleDelta, bool touchpad) {
    if (!pixelDelta.isNull()) return {static_cast<double>(pixelDelta.x()), static_cast<double>(pixelDelta.y()), true};
    double lineX = angleDelta.x() / unitsPerLine;
    double lineY = angleDelta.y() / unitsPerLine;
    if (touchpad) return {lineX * pointsPerLine, lineY * pointsPerLine, true};
    return {lineX, lineY, false};
}

TimelineScroll::Decision TimelineScroll::decide(const Input& input) {
    const Decision pass;
    if (!input.inWindow || input.modal || !input.visible) return pass;
    if (!input.previewReady || input.scrubbing) return pass;
    if (!input.inside) return pass;
    const double x = std::max(0.0, input.x - inset);
    const double width = input.width - inset;
    const auto [dx, dy, precise] = input.delta;
    const Modifiers& keys = input.modifiers;
    // Written as !(width > 0) so that a NaN width passes too; a non-finite delta would otherwise
    // reach the zoom or the centre.
    if (!(width > 0) || !std::isfinite(dx) || !std::isfinite(dy) || keys.control) return pass;
    const TimelineViewport& viewport = input.viewport;

    if (keys.option || keys.command) {
        if (dy == 0) return pass;
        // The exponential makes equal scrolls up and down cancel out; one wheel line up multiplies
        // the zoom by e^0.15, about 1.16.
        double zoom = viewport.zoom * std::exp(dy * (precise ? 0.008 : 0.15));
        return {Decision::Action::zoom, zoom, x, width, 0};
    }
    double d = dx;
    if (d == 0) {
        // An ordinary vertical trackpad scroll belongs to the lanes' own scrolling.
        if (precise && !keys.shift) return pass;
        d = dy;
    }
    if (d == 0) return pass;
    double step = precise ? 1 : pointsPerLine;
    // A positive delta moves the centre towards the start: at zoom 2 on a 500-point track, one
    // wheel line shifts it by 32 / 1000 = 0.032.
    double center = std::min(std::max(viewport.center - step * d / (width * viewport.zoom), 0.0), 1.0);
    return {Decision::Action::pan, 0, 0, 0, center};
}

TimelineViewport TimelineScroll::Decision::applied(TimelineViewport viewport) const {
    switch (action) {
    case Action::pass: break;
    case Action::zoom: viewport.magnify(zoom, x, width); break;
    // Marked as browsed, so following() does not pull a playing view back to an unseen playhead
    // until playback restarts.
    case Action::pan: viewport = TimelineViewport{viewport.zoom, center, true}; break;
    }
    return viewport;
}

} // namespace velbo
