#pragma once

#include "Vectors.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velbo {

// A centripetal Catmull–Rom spline through a path of points (knots spaced by the
// square root of the distance between points), with a table of cumulative arc
// lengths for stepping at equal distances and parallel-transport frames that turn as
// little as possible. The parameter t runs from 0 at the first point to 1 at the last
// (or, closed, back at the first).
class CatmullRomCurve {
public:
    static constexpr int divisions = 200;

    // At least two points.
    CatmullRomCurve(std::vector<Vec3> points, bool closed);

    static Vec3 point(std::span<const Vec3> points, bool closed, double t);
    Vec3 point(double t) const { return point(points_, closed_, t); }

    // The parameter at the fraction u (0 to 1) of the tabulated arc length.
    double uToT(double u) const;
    // The unit tangent at the arc-length fraction u; zero where the curve stands still.
    Vec3 tangentAt(double u) const;

    struct Frames {
        std::vector<Vec3> tangents, normals, binormals;
    };
    // segments + 1 frames at u = 0, 1/segments, … 1. A closed curve spreads the twist
    // between its first and last frame along its length, so that a tube's seam meets.
    Frames frenetFrames(std::int64_t segments, bool closed) const;

    // lengths()[k] is the arc length up to t = k / 200.
    const std::array<double, divisions + 1>& lengths() const { return lengths_; }

private:
    std::vector<Vec3> points_;
    bool closed_;
    std::array<double, divisions + 1> lengths_{};
};

// v rotated by `angle` radians about `axis` (used as given, not renormalised):
// Rodrigues' formula, right-handed for a unit axis.
Vec3 rotate(Vec3 v, Vec3 axis, double angle);

} // namespace velbo
