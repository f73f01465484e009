#include "engine/render3d/Geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace velbo {
namespace {

using Triangle = std::array<float, 9>;

// The solid as a sorted list of triangles, each starting at its smallest corner with
// its winding kept: equal for two meshes of the same triangles in any order.
std::vector<Triangle> solid(const GeometryData& g) {
    std::vector<Triangle> out;
    for (std::size_t t = 0; t < g.triangleCount(); ++t) {
        std::array<std::array<float, 3>, 3> corners;
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t c = 0; c < 3; ++c) corners[k][c] = g.positions[9 * t + 3 * k + c];
        std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
        Triangle tri;
        for (std::size_t k = 0; k < 9; ++k) tri[k] = corners[k / 3][k % 3];
        out.push_back(tri);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Vec3 vertex(const GeometryData& g, std::size_t v) {
    return {g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2]};
}

// Points of the solid at height z.
std::vector<Vec3> atHeight(const GeometryData& g, double z) {
    std::vector<Vec3> out;
    for (std::size_t v = 0; v < g.vertexCount(); ++v)
        if (std::abs(vertex(g, v).z - z) < 1e-6) out.push_back(vertex(g, v));
    return out;
}

// The solid's volume by the divergence theorem: correct only when every face winds
// counter-clockwise seen from outside.
double volume(const GeometryData& g) {
    double sum = 0;
    for (std::size_t t = 0; t < g.triangleCount(); ++t)
        sum += dot(vertex(g, 3 * t), cross(vertex(g, 3 * t + 1), vertex(g, 3 * t + 2))) / 6;
    return sum;
}

ExtrudeOptions options(double depth, std::int64_t segments = 0, double thickness = 0, double size = 0) {
    return {segments, depth, thickness, size};
}

const std::vector<Vec2> triangle{{0, 0}, {1, 0}, {0, 1}};

TEST(ExtrusionTest, ATriangleBecomesAPrism) {
    GeometryData prism = Geometry::extrude(triangle, options(1));
    EXPECT_EQ(prism.vertexCount(), 24u);
    EXPECT_FALSE(prism.indices);
    EXPECT_TRUE(std::all_of(prism.uvs.begin(), prism.uvs.end(), [](float v) { return v == 0; }));
    EXPECT_NEAR(volume(prism), 0.5, 1e-6);
    // Back lid first, facing -z, then the front lid facing +z.
    EXPECT_EQ(vertex(prism, 0).z, 0);
    EXPECT_EQ(prism.normals[2], -1);
    EXPECT_EQ(vertex(prism, 3).z, 1);
    EXPECT_EQ(prism.normals[11], 1);
}

TEST(ExtrusionTest, EquivalentOutlinesGiveTheSameSolid) {
    std::vector<Vec2> reversed(triangle.rbegin(), triangle.rend());
    std::vector<Vec2> rotated{{1, 0}, {0, 1}, {0, 0}};
    std::vector<Vec2> repeated{{0, 0}, {1, 0}, {1, 0}, {0, 1}};
    std::vector<Vec2> closed{{0, 0}, {1, 0}, {0, 1}, {0, 0}};
    std::vector<Vec2> nearRepeat{{0, 0}, {1, 0}, {1 + 5e-11, 0}, {0, 1}};
    const std::pair<std::string, std::vector<Vec2>> cases[] = {
        {"clockwise", reversed}, {"rotated", rotated},          {"repeated point", repeated},
        {"closed", closed},      {"near repeat", nearRepeat},
    };
    for (ExtrudeOptions o : {options(2), options(2, 3, 0.2, 0.1)}) {
        std::vector<Triangle> want = solid(Geometry::extrude(triangle, o));
        for (const auto& [name, outline] : cases)
            EXPECT_EQ(solid(Geometry::extrude(outline, o)), want) << name << " " << o.bevelSegments;
    }
}

TEST(ExtrusionTest, BevelsRoundTheLidsOutwards) {
    std::vector<Vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const double t = 0.2, b = 0.1, D = 1;
    GeometryData g = Geometry::extrude(square, options(D, 2, t, b));
    // 6 layers of 4 points: 2 lids of 2 triangles and 5 bands of 8 side triangles.
    EXPECT_EQ(g.triangleCount(), 4u + 5 * 8);
    double minZ = INFINITY, maxZ = -INFINITY;
    for (std::size_t v = 0; v < g.vertexCount(); ++v)
        minZ = std::min(minZ, vertex(g, v).z), maxZ = std::max(maxZ, vertex(g, v).z);
    EXPECT_NEAR(minZ, -t, 1e-7);
    EXPECT_NEAR(maxZ, D + t, 1e-7);
    // The outer lids are the outline itself; at z = 0 and z = D each corner is pushed out
    // along its diagonal, √2 · b away.
    for (double z : {-t, D + t})
        for (Vec3 p : atHeight(g, z)) EXPECT_TRUE((p.x == 0 || p.x == 1) && (p.y == 0 || p.y == 1)) << z;
    for (double z : {0.0, D}) {
        std::vector<Vec3> ring = atHeight(g, z);
        ASSERT_FALSE(ring.empty());
        for (Vec3 p : ring) {
            EXPECT_NEAR(std::abs(p.x - 0.5), 0.5 + b, 1e-7);
            EXPECT_NEAR(std::abs(p.y - 0.5), 0.5 + b, 1e-7);
        }
    }
    EXPECT_GT(volume(g), D);

    // A sharp corner's push is held to √2; a straight one moves one unit sideways.
    GeometryData sharp = Geometry::extrude({{0, 0}, {10, 0}, {0, 0.5}}, options(1, 1, 0, 1));
    for (Vec3 p : atHeight(sharp, 0)) {
        double nearest = INFINITY;
        for (Vec2 q : {Vec2{0, 0}, Vec2{10, 0}, Vec2{0, 0.5}})
            nearest = std::min(nearest, (Vec2{p.x, p.y} - q).length());
        EXPECT_LE(nearest, std::sqrt(2.0) + 1e-6);
    }
    GeometryData straight = Geometry::extrude({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, options(1, 1, 0, 1));
    bool foundMiddle = false;
    for (Vec3 p : atHeight(straight, 0)) foundMiddle |= p.x == 1 && p.y == -1;
    EXPECT_TRUE(foundMiddle);
}

TEST(ExtrusionTest, NormalsAreUnitAndFiniteOnConcaveOutlines) {
    std::vector<Vec2> comb;
    for (int k = 0; k < 12; ++k) comb.insert(comb.end(), {{k * 2.0, 0}, {k * 2.0 + 1, 3}});
    comb.insert(comb.end(), {{24, 0}, {24, -2}, {0, -2}});
    for (ExtrudeOptions o : {options(1), options(0.5, 4, 0.3, 0.2)}) {
        GeometryData g = Geometry::extrude(comb, o);
        for (std::size_t v = 0; v < g.vertexCount(); ++v) {
            Vec3 n{g.normals[3 * v], g.normals[3 * v + 1], g.normals[3 * v + 2]};
            ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) << v;
            ASSERT_NEAR(n.length(), 1, 1e-6) << v;
        }
        EXPECT_GT(volume(g), 0);
    }
}

TEST(ExtrusionTest, DegenerateOutlines) {
    EXPECT_EQ(Geometry::extrude({{1, 1}, {1, 1}, {1, 1}}, options(1)).vertexCount(), 0u);
    EXPECT_EQ(Geometry::extrude({}, options(1, 2, 1, 1)).vertexCount(), 0u);
    // Two distinct points: no lid, a wall of 2 × 2 side triangles.
    GeometryData wall = Geometry::extrude({{0, 0}, {1, 0}, {0, 0}}, options(1));
    EXPECT_EQ(wall.triangleCount(), 4u);

    // Near is relative to the coordinates' size.
    std::vector<Vec2> outline{{1, 0}, {1 + 1e-11, 0}, {2, 0}, {2, 2}, {2, 2}, {0, 0}, {1e-11, 0}};
    Geometry::mergeOverlapping(outline);
    EXPECT_EQ(outline, (std::vector<Vec2>{{1, 0}, {2, 0}, {2, 2}, {0, 0}, {1e-11, 0}}));
    std::vector<Vec2> closing{{0, 0}, {1, 0}, {1, 1}, {0, 0}};
    Geometry::mergeOverlapping(closing);
    EXPECT_EQ(closing, (std::vector<Vec2>{{1, 0}, {1, 1}, {0, 0}})); // the first point gives way
}

} // namespace
} // namespace velbo
