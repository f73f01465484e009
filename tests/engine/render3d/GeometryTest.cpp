/*
 * Checks the meshes that Geometry builds, on the CPU alone: vertex and triangle counts, winding,
 * tangents, seams, degenerate sizes and narrowing to 32 bits. Small accessors read the flat arrays
 * as vectors and hide whether a mesh has indices, so one set of checks serves all builders. Most
 * tests run a table of named meshes through the same loop, and the name in each message tells
 * which one failed.
 */
#include "engine/render3d/Geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace velbo {
namespace {

Vec3 position(const GeometryData& g, std::size_t v) {
    return {g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2]};
}
Vec3 normal(const GeometryData& g, std::size_t v) {
    return {g.normals[3 * v], g.normals[3 * v + 1], g.normals[3 * v + 2]};
}
// Without indices, each three vertices in a row form a triangle, so corner k is vertex k itself.
std::size_t corner(const GeometryData& g, std::size_t k) { return g.indices ? (*g.indices)[k] : k; }

// An empty array passes, so the size checks have to be made elsewhere.
bool allFinite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Triangles wind counter-clockwise seen from the side their normals point to: the
// face normal of every triangle with area agrees with its vertices' normals.
// Returns the first triangle that disagrees, or -1.
long firstMiswound(const GeometryData& g) {
    for (std::size_t t = 0; t < g.triangleCount(); ++t) {
        std::size_t a = corner(g, 3 * t), b = corner(g, 3 * t + 1), c = corner(g, 3 * t + 2);
        // For (0,0,0), (1,0,0), (0,1,0) the cross product is (0, 0, 1), towards a viewer who sees
        // the corners run counter-clockwise. Its length is twice the triangle's area.
        Vec3 face = cross(position(g, b) - position(g, a), position(g, c) - position(g, a));
        // A collapsed triangle has no side to face, so it can't be miswound.
        if (face.length() < 1e-9) continue;
        // Only the sign of the dot product counts, so the sum needs no normalizing. Zero normals
        // give 0 and are reported as miswound.
        Vec3 vertexNormals = normal(g, a) + normal(g, b) + normal(g, c);
        if (dot(face, vertexNormals) <= 0) return static_cast<long>(t);
    }
    return -1;
}

TEST(GeometryTest, BuildersMakeTheirCountsAndWindCounterClockwise) {
    // The tube cases capture these two by reference, so they must live until the loop below has
    // called every build function.
    std::vector<Vec3> path{{0, 0, 0}, {1, 1, 0}, {2, 0, 1}};
    std::vector<Vec3> ring{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0.5}};
    struct Case {
        std::string name;
        std::function<GeometryData()> build;
        std::size_t vertices, triangles;
    };
    // Round shapes repeat their first column at the seam, so 8 segments need 9 vertices per ring:
    // the cylinder has 2 × 9 on its side and 8 + 9 for each lid. An end of radius 0 loses its lid
    // and half the side's triangles, and the needle, with two such ends, keeps none. Counts that
    // are too small are raised, the sphere of 2 × 1 to 3 × 2, which gives 4 × 3 = 12 vertices. The
    // extrusion shares no vertices: 2 lid and 6 wall triangles × 3 corners = 24.
    const Case cases[] = {
        {"plane", [] { return Geometry::plane(2, 1); }, 4, 2},
        {"circle of 2 segments has 3", [] { return Geometry::circle(1, 2); }, 5, 3},
        {"circle", [] { return Geometry::circle(1, 8); }, 10, 8},
        {"box", [] { return Geometry::box(1, 2, 3); }, 24, 12},
        {"cylinder", [] { return Geometry::cylinder(1, 0.5, 2, 8); }, 2 * 9 + 2 * (8 + 9), 8 * 2 + 8 + 8},
        {"cone", [] { return Geometry::cylinder(0, 1, 2, 8); }, 2 * 9 + (8 + 9), 8 + 8},
        {"upside-down cone", [] { return Geometry::cylinder(1, 0, 2, 8); }, 2 * 9 + (8 + 9), 8 + 8},
        {"needle", [] { return Geometry::cylinder(0, 0, 1, 4); }, 10, 0},
        {"sphere of 2 × 1 is 3 × 2", [] { return Geometry::sphere(1, 2, 1); }, 12, 6},
        {"sphere", [] { return Geometry::sphere(1, 8, 4); }, 9 * 5, 8 * (2 * 4 - 2)},
        {"torus of 1 × 1", [] { return Geometry::torus(1, 0.25, 1, 1); }, 4, 2},
        {"torus", [] { return Geometry::torus(1, 0.25, 3, 5); }, 4 * 6, 2 * 3 * 5},
        {"open tube", [&] { return Geometry::tube(path, false, 4, 0.2, 3); }, 5 * 4, 2 * 4 * 3},
        {"closed tube", [&] { return Geometry::tube(ring, true, 16, 0.2, 6); }, 17 * 7, 2 * 16 * 6},
        {"extruded triangle", [] { return Geometry::extrude({{0, 0}, {1, 0}, {0, 1}}, {0, 1}); }, 24, 8},
    };
    for (const Case& c : cases) {
        GeometryData g = c.build();
        EXPECT_EQ(g.vertexCount(), c.vertices) << c.name;
        EXPECT_EQ(g.triangleCount(), c.triangles) << c.name;
        EXPECT_EQ(g.normals.size(), g.positions.size()) << c.name;
        EXPECT_EQ(g.uvs.size(), 2 * g.vertexCount()) << c.name;
        if (g.indices) {
            EXPECT_TRUE(std::all_of(g.indices->begin(), g.indices->end(),
                                    [&](std::uint32_t i) { return i < g.vertexCount(); }))
                << c.name;
        }
        EXPECT_EQ(firstMiswound(g), -1) << c.name;
    }
}

Vec3 tangentOf(const GeometryData& g, std::size_t v) {
    return {g.tangents[4 * v], g.tangents[4 * v + 1], g.tangents[4 * v + 2]};
}
// The fourth component is a sign: it tells whether v grows along cross(normal, tangent) or against
// it.
double handedness(const GeometryData& g, std::size_t v) { return g.tangents[4 * v + 3]; }

// Tangents are unit vectors across the normals, pointing where the texture's u grows on
// every triangle that maps an area, with the handedness of its v; vertices that repeat
// one at a seam (same place, normal and u but for a whole turn) repeat its tangent, so
// the shading runs on smoothly across it.
TEST(GeometryTest, TangentsFollowTheTextureAndMeetAtSeams) {
    std::vector<Vec3> loop{{2, 0, 0}, {0, 2, 0.5}, {-2, 0, 0}, {0, -2, -0.5}};
    struct Case {
        std::string name;
        GeometryData mesh;
    };
    // The mirrored box turns its sides around through negative sizes, and the coarse sphere makes
    // neighbouring triangles meet at steep angles, where tangents are hardest to share.
    const Case cases[] = {
        {"plane", Geometry::plane(2, 1)},
        {"circle", Geometry::circle(1, 12)},
        {"box", Geometry::box(1, 2, 3)},
        {"mirrored box", Geometry::box(-1, 2, -3)},
        {"cylinder", Geometry::cylinder(1, 0.5, 2, 12)},
        {"cone", Geometry::cylinder(0, 1, 2, 12)},
        {"sphere", Geometry::sphere(1, 24, 12)},
        {"coarse sphere", Geometry::sphere(2, 3, 2)},
        {"torus", Geometry::torus(1, 0.25, 8, 16)},
        {"closed tube", Geometry::tube(loop, true, 32, 0.2, 8)},
        {"extrusion", Geometry::extrude({{0, 0}, {2, 0}, {2, 1}, {0, 1}}, {2, 0.5, 0.1, 0.1})},
    };
    for (const Case& c : cases) {
        const GeometryData& g = c.mesh;
        // This must be an ASSERT, because the loops below index the tangents by vertex and would
        // run past the end of a short array.
        ASSERT_EQ(g.tangents.size(), 4 * g.vertexCount()) << c.name;
        for (std::size_t v = 0; v < g.vertexCount(); ++v) {
            EXPECT_NEAR(tangentOf(g, v).length(), 1, 1e-6) << c.name << " vertex " << v;
            EXPECT_NEAR(dot(tangentOf(g, v), normal(g, v)), 0, 1e-6) << c.name << " vertex " << v;
            EXPECT_EQ(std::abs(handedness(g, v)), 1) << c.name << " vertex " << v;
        }
        for (std::size_t t = 0; t < g.triangleCount(); ++t) {
            std::size_t k[3] = {corner(g, 3 * t), corner(g, 3 * t + 1), corner(g, 3 * t + 2)};
            Vec3 e1 = position(g, k[1]) - position(g, k[0]), e2 = position(g, k[2]) - position(g, k[0]);
            double u1 = g.uvs[2 * k[1]] - g.uvs[2 * k[0]], v1 = g.uvs[2 * k[1] + 1] - g.uvs[2 * k[0] + 1];
            double u2 = g.uvs[2 * k[2]] - g.uvs[2 * k[0]], v2 = g.uvs[2 * k[2] + 1] - g.uvs[2 * k[0] + 1];
            // Twice the triangle's signed area in the texture, negative where the texture is
            // mirrored. If it is close to zero there, or the triangle is in space, no direction of
            // u can be derived, and the division below would blow up.
            double area = u1 * v2 - u2 * v1;
            if (std::abs(area) < 1e-9 || cross(e1, e2).length() < 1e-9) continue;
            // Solves e1 = u1 × alongU + v1 × alongV and the same for e2. On the 2 × 1 plane, edges
            // (2,0,0) with uv (1,0) and (0,1,0) with uv (0,1) give area 1, alongU (2,0,0) and
            // alongV (0,1,0). With normal +z and tangent +x, the cross product is +y, so the
            // handedness must be 1.
            Vec3 alongU = (e1 * v2 - e2 * v1) / area, alongV = (e2 * u1 - e1 * u2) / area;
            for (std::size_t v : k) {
                // 0.3 allows about 72 degrees of deviation. A vertex has one tangent for all
                // triangles that share it, and on the coarse sphere with 3 segments these point
                // far apart.
                EXPECT_GT(dot(tangentOf(g, v), alongU.normalizedOrSelf()), 0.3) << c.name << " triangle " << t;
                EXPECT_GT(handedness(g, v) * dot(cross(normal(g, v), tangentOf(g, v)), alongV), 0)
                    << c.name << " triangle " << t;
            }
        }
        // Compares each pair once. The work grows with the square of the vertex count, which is
        // why the meshes above are small.
        for (std::size_t a = 0; a < g.vertexCount(); ++a)
            for (std::size_t b = a + 1; b < g.vertexCount(); ++b) {
                // A seam has u = 0 on one side and 1 on the other, so du is exactly 1 there.
                // Vertices at one place with any other difference, as in the row at a sphere's
                // pole, may have different tangents.
                double du = std::abs(g.uvs[2 * a] - g.uvs[2 * b]);
                if ((position(g, a) - position(g, b)).length() > 1e-6 || normal(g, a) != normal(g, b) ||
                    (du != 0 && du != 1))
                    continue;
                EXPECT_LT((tangentOf(g, a) - tangentOf(g, b)).length(), 1e-6) << c.name << " " << a << " " << b;
                EXPECT_EQ(handedness(g, a), handedness(g, b)) << c.name << " " << a << " " << b;
            }
    }
    // Without texture coordinates an extrusion's walls run around the outline and its
    // lids along x.
    GeometryData prism = Geometry::extrude({{0, 0}, {1, 0}, {0, 1}}, {0, 1});
    for (std::size_t v = 0; v < prism.vertexCount(); ++v) {
        // The extrusion runs along z, so a normal close to ±z marks a lid. A wall's tangent
        // follows the outline, which lies in the xy plane, and so has no z.
        if (std::abs(normal(prism, v).z) > 0.99) EXPECT_EQ(tangentOf(prism, v), (Vec3{1, 0, 0})) << v;
        else EXPECT_NEAR(tangentOf(prism, v).z, 0, 1e-9) << v;
    }
}

TEST(GeometryTest, FlatFacesStartAtTheUpperLeftAndBoxesMirror) {
    GeometryData plane = Geometry::plane(4, 2);
    // The corner is half of each size from the centre: -4 / 2 and 2 / 2. Its v is 1, so v grows
    // upwards.
    EXPECT_EQ(position(plane, 0), (Vec3{-2, 1, 0}));
    EXPECT_EQ(plane.uvs[0], 0);
    EXPECT_EQ(plane.uvs[1], 1);

    GeometryData box = Geometry::box(1, 2, 3);
    // The first four vertices belong to the +x side, at half the width.
    for (std::size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(position(box, v).x, 0.5);
        EXPECT_EQ(normal(box, v), (Vec3{1, 0, 0}));
    }
    GeometryData mirrored = Geometry::box(-1, 2, 3);
    // A negative width moves this side to -0.5 and turns its normal along with it, so the box
    // still faces outwards.
    EXPECT_EQ(position(mirrored, 0).x, -0.5);
    EXPECT_EQ(normal(mirrored, 0), (Vec3{-1, 0, 0}));

    const GeometryData& quad = Geometry::spriteQuad();
    // Equal addresses show that one shared quad is handed out by reference rather than built for
    // each call.
    EXPECT_EQ(&quad, &Geometry::spriteQuad());
    EXPECT_EQ(position(quad, 2), (Vec3{0.5, 0.5, 0}));
    EXPECT_EQ(*quad.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    // The quad carries no direction of its own, so firstMiswound can't be used on it.
    EXPECT_TRUE(std::all_of(quad.normals.begin(), quad.normals.end(), [](float n) { return n == 0; }));
}

TEST(GeometryTest, DegenerateSizesStayFinite) {
    struct Case {
        std::string name;
        GeometryData mesh;
        // False where a surface has shrunk so far that some normals have no direction. Those must
        // still be finite, but may be zero.
        bool unitNormals;
    };
    // Each case brings some length, radius or segment count to zero, which would turn a plain
    // normalization or division into NaN or infinity.
    const Case cases[] = {
        {"cylinder of height 0", Geometry::cylinder(1, 2, 0, 8), true},
        {"tube of height 0 with equal radii", Geometry::cylinder(1, 1, 0, 8), true},
        {"torus of tube radius 0", Geometry::torus(1, 0, 4, 6), true},
        {"circle of radius 0", Geometry::circle(0, 6), true},
        {"sphere of radius 0", Geometry::sphere(0, 6, 4), false},
        {"tube of radius 0", Geometry::tube(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}, false, 2, 0, 4), true},
        {"tube along one point", Geometry::tube(std::vector<Vec3>{{1, 1, 1}, {1, 1, 1}}, true, 2, 1, 4), false},
        {"cylinder of 0 segments", Geometry::cylinder(1, 1, 1, 0), true},
        {"extrusion of depth 0", Geometry::extrude({{0, 0}, {1, 0}, {0, 1}}, {0, 0}), false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(allFinite(c.mesh.positions)) << c.name;
        EXPECT_TRUE(allFinite(c.mesh.normals)) << c.name;
        EXPECT_TRUE(allFinite(c.mesh.uvs)) << c.name;
        EXPECT_TRUE(allFinite(c.mesh.tangents)) << c.name;
        for (std::size_t v = 0; c.unitNormals && v < c.mesh.vertexCount(); ++v)
            EXPECT_NEAR(normal(c.mesh, v).length(), 1, 1e-6) << c.name << " vertex " << v;
    }
    // The flat side of a cylinder of height 0 faces the way its wider end turns.
    EXPECT_EQ(normal(Geometry::cylinder(1, 2, 0, 8), 0), (Vec3{0, 1, 0}));
    GeometryData dot = Geometry::sphere(0, 6, 4);
    // Exactly zero, so shading code can tell a missing normal from a real one.
    EXPECT_TRUE(std::all_of(dot.normals.begin(), dot.normals.end(), [](float n) { return n == 0; }));
}

TEST(GeometryTest, ClosedTubesMeetAtTheirSeam) {
    std::vector<Vec3> loop{{2, 0, 0}, {0, 2, 0.5}, {-2, 0, 0}, {0, -2, -0.5}, {1.5, -1.5, 0.2}};
    const std::size_t T = 24, R = 8;
    GeometryData g = Geometry::tube(loop, true, T, 0.3, R);
    for (std::size_t j = 0; j <= R; ++j) {
        // Each ring has R + 1 = 9 vertices, so the last ring starts at 24 × 9 = 216. It must equal
        // the first one exactly, since even a rounding difference could open a crack or show as an
        // edge in the shading.
        std::size_t first = j, last = T * (R + 1) + j;
        EXPECT_EQ(position(g, first), position(g, last)) << j;
        EXPECT_EQ(normal(g, first), normal(g, last)) << j;
        EXPECT_NEAR(normal(g, first).length(), 1, 1e-6);
        // Texture coordinates still run to 1 along the tube.
        EXPECT_EQ(g.uvs[2 * last], 1);
    }
    // Each ring lies at the radius from the curve: opposite vertices are 2 radii apart.
    for (std::size_t i = 0; i <= T; ++i) {
        // R / 2 = 4 of 8 steps is half a turn, so R has to be even for the two vertices to lie
        // opposite each other. Their distance is 2 × 0.3 = 0.6.
        Vec3 a = position(g, i * (R + 1)), b = position(g, i * (R + 1) + R / 2);
        EXPECT_NEAR((a - b).length(), 0.6, 1e-5) << i;
    }
}

TEST(GeometryTest, FaceNormalsPointsAndTranslation) {
    // The first triangle lies in the xy plane and winds counter-clockwise. The second has its
    // corners on one line, hence no area.
    std::vector<double> triangles{0, 0, 0, 1, 0, 0, 0, 1, 0, /* */ 0, 0, 0, 1, 1, 1, 2, 2, 2};
    std::vector<double> normals = Geometry::faceNormals(triangles);
    // One normal is written per corner, so the first triangle repeats +z three times. The flat one
    // gives zeros instead of NaN from dividing by a length of 0.
    EXPECT_EQ(normals, (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    std::vector<float> positions{0, 0, 0, 1, 1, 1, 2, 2, 2};
    GeometryData cloud = Geometry::points(positions, std::vector<float>{0.1f, 0.2f, 0.3f});
    EXPECT_EQ(cloud.positions, positions);
    // The value given for each point travels in u, and v stays 0. A uv pair per point keeps the
    // layout the same as for other meshes.
    EXPECT_EQ(cloud.uvs, (std::vector<float>{0.1f, 0, 0.2f, 0, 0.3f, 0}));
    EXPECT_EQ(cloud.normals, std::vector<float>(9, 0));
    EXPECT_FALSE(cloud.indices);

    GeometryData box = Geometry::box(0.1, 0.2, 0.3);
    EXPECT_EQ(box.translated(0, 0, 0), box);
    // The sum is made in 64 bits and narrowed once.
    GeometryData moved = box.translated(1e-8, 0, 0);
    // The first x is about 0.05, where neighbouring floats lie roughly 3.7e-9 apart, so a shift of
    // 1e-8 is small but still changes the stored value.
    EXPECT_EQ(moved.positions[0], static_cast<float>(static_cast<double>(box.positions[0]) + 1e-8));
    EXPECT_EQ(moved.indices, box.indices);
    EXPECT_EQ(moved.normals, box.normals);

    // The constructor takes doubles and signed 64-bit indices and narrows them to the float and
    // 32-bit arrays a mesh stores. Naming one vertex three times is accepted.
    GeometryData made({std::vector<double>{0.1, 0.2, 0.3}}, std::vector<double>{0, 0, 1}, std::vector<double>{0.5, 1},
                      std::vector<std::int64_t>{0, 0, 0});
    EXPECT_EQ(made.positions[0], 0.1f);
    EXPECT_EQ(*made.indices, (std::vector<std::uint32_t>{0, 0, 0}));
}

} // namespace
} // namespace velbo
