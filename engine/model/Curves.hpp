#pragma once

#include "Geometry.hpp"

#include <algorithm>
#include <cmath>

namespace velbo::curves {

// Points of quadratic and cubic Bézier curves, and how finely to flatten them: the
// same numbers for every caller, so that a stroke follows the path's own flattening.

inline Point quadAt(Point p0, Point p1, Point p2, double t) {
    double u = 1 - t;
    return p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t);
}

inline Point cubicAt(Point p0, Point p1, Point p2, Point p3, double t) {
    double u = 1 - t;
    return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

// Equal steps in t that keep the lines within `tolerance` of a curve whose second
// differences reach `deviation`.
inline int segmentsFor(double deviation, double tolerance) {
    if (!(deviation > 0) || !std::isfinite(deviation)) return 1;
    double n = std::ceil(std::sqrt(deviation / tolerance));
    return static_cast<int>(std::clamp(n, 1.0, 100000.0));
}

inline int quadSegments(Point p0, Point p1, Point p2, double tolerance) {
    return segmentsFor(0.25 * (p0 - p1 * 2 + p2).length(), tolerance);
}

inline int cubicSegments(Point p0, Point p1, Point p2, Point p3, double tolerance) {
    Point d1 = p0 - p1 * 2 + p2, d2 = p1 - p2 * 2 + p3;
    return segmentsFor(0.75 * std::max(d1.length(), d2.length()), tolerance);
}

} // namespace velbo::curves
