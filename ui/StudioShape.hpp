#pragma once

#include <QPainterPath>
#include <QRectF>

#include <cmath>

namespace velbo {

// The outlines the Studio's controls are drawn with.
struct StudioShape {
    // A rounded rectangle with continuous corners: the curvature grows smoothly out of
    // the straight edges instead of jumping to a circle's.
    static QPainterPath roundedRect(const QRectF& rect, double radius);

    // A rectangle whose short sides are half circles.
    static QPainterPath capsule(const QRectF& rect);

    // Device pixels per point, at least 1 (also for a missing or nonsense scale).
    static double deviceScale(double scale) { return std::isfinite(scale) && scale >= 1 ? scale : 1; }

    // One device pixel, in points: the width of borders and hairlines.
    static double devicePixel(double scale) { return 1 / deviceScale(scale); }

    // `rect` moved and sized so that its edges fall on device pixels.
    static QRectF snapped(const QRectF& rect, double scale);
};

} // namespace velbo
