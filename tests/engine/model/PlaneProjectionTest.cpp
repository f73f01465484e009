/*
 * Tests tilting a flat node in depth: when a projection exists, whether its matrices agree with
 * trigonometry worked out by hand, and what comes back when the plane is edge-on or reaches behind
 * the viewer. The calls pass make two optional angles in degrees, an optional perspective
 * distance, then the node's transform and its parent's. The matrices act on points already placed
 * by the node's transform, not on raw node coordinates.
 */
#include "engine/model/PlaneProjection.hpp"
#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

TEST(PlaneProjectionTest, OnlyTiltedNodesHaveOne) {
    AffineTransform local = AffineTransform::translation(100, 50).scaledBy(2, 2);
    // With neither angle given there is no projection, and the distance of 0, which throws once an
    // angle is present, goes unreported.
    EXPECT_FALSE(PlaneProjection::make(std::nullopt, std::nullopt, 0.0, local, {}));
    auto flat = PlaneProjection::make(std::nullopt, 0.0, std::nullopt, local, {});
    ASSERT_TRUE(flat);
    // An angle of 0 still counts as given, but the matrix is the identity: indices 0, 4 and 8 are
    // the diagonal.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(flat->forward[i], i % 4 == 0 ? 1 : 0, 1e-12) << i;
    for (double p : {0.0, -5.0, double(INFINITY), double(NAN)}) {
        try {
            PlaneProjection::make(10.0, std::nullopt, p, local, {});
            FAIL() << p;
        } catch (const RuzodiError& error) {
            EXPECT_EQ(error.description(), "Perspective distance must be positive");
        }
    }
}

TEST(PlaneProjectionTest, ProjectsAndInverts) {
    AffineTransform parent = AffineTransform::translation(320, 180);
    AffineTransform local = parent.translatedBy(40, -20).rotatedBy(0.3).scaledBy(1.5, 1.5);
    auto projection = PlaneProjection::make(25.0, -35.0, 800.0, local, parent);
    ASSERT_TRUE(projection);
    // forward · inverse is the identity.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            double sum = 0;
            // Both matrices are stored by columns, so entry (row, column) sits at column * 3 +
            // row.
            for (int k = 0; k < 3; ++k) sum += projection->forward[k * 3 + r] * projection->inverse[c * 3 + k];
            EXPECT_NEAR(sum, c == r ? 1 : 0, 1e-9);
        }
    // A node point (u, v): the documented rotation and perspective divide.
    double u = 10, v = -7, ax = 25 * M_PI / 180, ay = -35 * M_PI / 180;
    // The point turns about x first and then about y, which is why v reaches X only through
    // sin(ax) * sin(ay).
    double X = u * std::cos(ay) + v * std::sin(ax) * std::sin(ay), Y = v * std::cos(ax);
    double Z = -u * std::sin(ay) + v * std::sin(ax) * std::cos(ay);
    double w = 1 - Z / 800;
    Point m = local.apply(Point{X, Y});
    // The divide is centred on the parent's origin (320, 180), not the node's own, so that is the
    // vanishing point.
    Point expected{320 + (m.x - 320) / w, 180 + (m.y - 180) / w};
    Point flatPoint = local.apply(Point{u, v});
    auto& f = projection->forward;
    double hx = f[0] * flatPoint.x + f[3] * flatPoint.y + f[6], hy = f[1] * flatPoint.x + f[4] * flatPoint.y + f[7];
    double hw = f[2] * flatPoint.x + f[5] * flatPoint.y + f[8];
    EXPECT_NEAR(hx / hw, expected.x, 1e-9);
    EXPECT_NEAR(hy / hw, expected.y, 1e-9);

    // Uniforms map the projected corners back to 0…1 across the rectangle.
    Rect rect{-20, -10, 40, 20};
    Rect placed = local.apply(rect);
    auto corners = projection->polygon(placed);
    ASSERT_EQ(corners.size(), 4u);
    auto uniforms = projection->uniforms(placed, 0.5);
    EXPECT_EQ(uniforms[0][3], 0.5f);
    // Rows 0 and 1 are the numerators and row 2 is the shared denominator, so the result means
    // nothing without the divide.
    auto across = [&](std::array<float, 2> q, int row) {
        double num = uniforms[row][0] * q[0] + uniforms[row][1] * q[1] + uniforms[row][2];
        double den = uniforms[2][0] * q[0] + uniforms[2][1] * q[1] + uniforms[2][2];
        return num / den;
    };
    EXPECT_NEAR(across(corners[0], 0), 0, 1e-3);
    EXPECT_NEAR(across(corners[0], 1), 0, 1e-3);
    EXPECT_NEAR(across(corners[2], 0), 1, 1e-3);
    EXPECT_NEAR(across(corners[2], 1), 1, 1e-3);
}

TEST(PlaneProjectionTest, EdgeOnAndBehindTheViewer) {
    auto edgeOn = PlaneProjection::make(90.0, std::nullopt, std::nullopt, {}, {});
    EXPECT_TRUE(edgeOn->polygon({-50, -50, 100, 100}).empty());

    // At 80 degrees the left edge, u = -500, comes to Z of about 492, far past the distance of
    // 100, so w is negative there and that part must be cut away.
    auto steep = PlaneProjection::make(std::nullopt, 80.0, 100.0, {}, {});
    auto clipped = steep->polygon({-500, -50, 1000, 100});
    EXPECT_GE(clipped.size(), 3u);
    EXPECT_LE(clipped.size(), 8u);

    Rect rect{0, 0, 100, 50};
    auto behind = PlaneProjection::make(std::nullopt, 80.0, 50.0, AffineTransform::translation(50, 25),
                                        AffineTransform::translation(50, 25));
    // The result is the requested rectangle widened by its own size on each side: -1000 - 2000 =
    // -3000, and 3 * 2000 = 6000.
    EXPECT_EQ(behind->sourceBounds({-1000, -1000, 2000, 2000}), (Rect{-3000, -3000, 6000, 6000}));
    auto flat = PlaneProjection::make(0.0, std::nullopt, std::nullopt, {}, {});
    // An untilted plane still gains a margin of 2 on each side, so 100 by 50 becomes 104 by 54.
    EXPECT_EQ(flat->sourceBounds(rect), (Rect{-2, -2, 104, 54}));
}

} // namespace
} // namespace velbo
