#include "engine/render3d/CatmullRomCurve.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velbo {
namespace {

constexpr double pi = 3.141592653589793;

void expectNear(Vec3 a, Vec3 b, double tolerance, const std::string& what = "") {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST(CatmullRomCurveTest, PassesThroughItsEnds) {
    std::vector<Vec3> path{{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, -1}};
    for (bool closed : {false, true}) {
        CatmullRomCurve curve(path, closed);
        expectNear(curve.point(0), path[0], 1e-12);
        expectNear(curve.point(1), closed ? path[0] : path[3], 1e-12);
        // Every path point lies on the curve at its own parameter.
        double span = closed ? 4 : 3;
        for (std::size_t i = 0; i < path.size(); ++i) expectNear(curve.point(i / span), path[i], 1e-12);
    }
    CatmullRomCurve segment({{1, 1, 1}, {3, 1, 1}}, false);
    expectNear(segment.point(0.5), {2, 1, 1}, 1e-12);
    for (double u : {0.0, 0.3, 1.0}) expectNear(segment.tangentAt(u), {1, 0, 0}, 1e-9);
}

TEST(CatmullRomCurveTest, StepsAtEqualArcLength) {
    CatmullRomCurve curve({{0, 0, 0}, {1, 0, 0}, {10, 0, 0}}, false);
    EXPECT_EQ(curve.uToT(0), 0);
    EXPECT_EQ(curve.uToT(1), 1);
    const auto& L = curve.lengths();
    EXPECT_EQ(L[0], 0);
    EXPECT_TRUE(std::is_sorted(L.begin(), L.end()));
    // Half the length lies well past the middle point, which sits at t = 0.5 and x = 1.
    double t = curve.uToT(0.5);
    EXPECT_GT(t, 0.5);
    EXPECT_NEAR(curve.point(t).x, 5, 0.05);
    // Consecutive equal-length steps cover equal distances along this straight curve.
    double previous = 0;
    for (int k = 1; k <= 10; ++k) {
        double x = curve.point(curve.uToT(k / 10.0)).x;
        EXPECT_NEAR(x - previous, 1, 0.02) << k;
        previous = x;
    }

    CatmullRomCurve still({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, true);
    for (double u : {0.0, 0.4, 1.0}) {
        EXPECT_EQ(still.uToT(u), 0.5);
        expectNear(still.point(still.uToT(u)), {2, 2, 2}, 0);
        EXPECT_EQ(still.tangentAt(u), Vec3{});
    }
}

TEST(CatmullRomCurveTest, RepeatedPointsStayFinite) {
    CatmullRomCurve curve({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false);
    for (int k = 0; k <= 20; ++k) {
        Vec3 p = curve.point(k / 20.0);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << k;
    }
    EXPECT_TRUE(std::isfinite(curve.lengths().back()));
}

TEST(CatmullRomCurveTest, FramesTransportWithoutTwist) {
    // Along x the seed axis is z (y and z tie at 0, the later wins): N = x × (x × z).
    CatmullRomCurve straight({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false);
    CatmullRomCurve::Frames f = straight.frenetFrames(8, false);
    ASSERT_EQ(f.normals.size(), 9u);
    for (std::size_t i = 0; i <= 8; ++i) {
        expectNear(f.tangents[i], {1, 0, 0}, 1e-9);
        expectNear(f.normals[i], {0, 0, -1}, 1e-9);
        expectNear(f.binormals[i], {0, 1, 0}, 1e-9);
    }

    CatmullRomCurve bent({{0, 0, 0}, {1, 0, 0}, {2, 1, 0.5}, {2, 3, 1}, {0, 4, 2}}, false);
    CatmullRomCurve::Frames g = bent.frenetFrames(64, false);
    for (std::size_t i = 0; i <= 64; ++i) {
        EXPECT_NEAR(g.normals[i].length(), 1, 1e-9) << i;
        EXPECT_NEAR(dot(g.normals[i], g.tangents[i]), 0, 1e-9) << i;
        EXPECT_NEAR(dot(g.binormals[i], g.tangents[i]), 0, 1e-9) << i;
    }
}

TEST(CatmullRomCurveTest, ClosedFramesMeetAtTheSeam) {
    std::vector<Vec3> knot;
    for (int k = 0; k < 12; ++k) {
        double a = 2 * pi * k / 12;
        knot.push_back({std::cos(a) + 2 * std::cos(2 * a), std::sin(a) - 2 * std::sin(2 * a), -std::sin(3 * a)});
    }
    CatmullRomCurve curve(knot, true);
    CatmullRomCurve::Frames f = curve.frenetFrames(200, true);
    // Up to the small difference of the one-sided tangents at the ends.
    expectNear(f.normals[200], f.normals[0], 5e-3, "normal");
    expectNear(f.binormals[200], f.binormals[0], 5e-3, "binormal");

    // Without the closing twist the last frame is turned away from the first.
    CatmullRomCurve::Frames open = curve.frenetFrames(200, false);
    EXPECT_GT((open.normals[200] - open.normals[0]).length(), 0.1);
}

TEST(CatmullRomCurveTest, RotatesRightHanded) {
    expectNear(rotate({1, 0, 0}, {0, 0, 1}, pi / 2), {0, 1, 0}, 1e-15);
    expectNear(rotate({0, 1, 0}, {1, 0, 0}, pi / 2), {0, 0, 1}, 1e-15);
    expectNear(rotate({1, 2, 3}, {0, 1, 0}, 0), {1, 2, 3}, 0);
    // A third of a turn about the diagonal cycles the axes.
    Vec3 axis = Vec3{1, 1, 1} / std::sqrt(3.0);
    expectNear(rotate({1, 0, 0}, axis, 2 * pi / 3), {0, 1, 0}, 1e-12);
}

} // namespace
} // namespace velbo
