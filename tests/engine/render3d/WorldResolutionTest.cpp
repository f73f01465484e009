/*
 * Checks how a decoded world description becomes engine data: shapes turn into geometry, lights
 * and materials into their render structs, and sixteen numbers into a matrix. Shapes go through
 * two paths, `make`, which builds vertices, and `vertexCount`, which predicts their number, and
 * the tests hold both to the same errors and the same totals. Unknown shape, light and material
 * kinds are refused with a message that repeats the name, while unknown material sides and
 * blendings fall back to a default.
 */
#include "engine/render3d/WorldResolution.hpp"

#include "engine/render3d/Geometry.hpp"

#include "tests/support/ProjectFiles.hpp"
#include "tests/support/WorldJSON.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velbo {
namespace {

using test::errorOf;
using test::WorldJSON;
using json = nlohmann::json;

// Builds a shape without an offset; tests that need one assign it afterwards. The meaning of the
// four parameters depends on the kind, and kinds that use fewer are given 0 in the unused places.
World::Shape shape(const std::string& kind, std::array<double, 4> params,
                   std::optional<std::vector<double>> points = {}) {
    return {kind, params, std::nullopt, std::move(points)};
}

// Makes a repeatable list of small numbers with alternating signs, starting 0, 1, -2, 3, -4, 5,
// -6. Read in threes, six of them are the two path points (0, 1, -2) and (3, -4, 5); counts such
// as 5 or 7 leave an incomplete point.
std::vector<double> numbers(std::size_t count) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<double>(i % 7) * (i % 2 ? 1 : -1);
    return out;
}

// The corners of a unit square as x, y pairs; the first corner is not repeated at the end.
const std::vector<double> square{0, 0, 1, 0, 1, 1, 0, 1};

TEST(WorldResolutionTest, ShapeValidationMessagesInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        World::Shape shape;
        std::string message; // "" when it builds
    };
    // Limits apply to the numbers before truncation: 2048.5 and 256.5 are refused although they
    // would truncate to allowed values, and 0.99 is refused as below 1. Segment counts run from 1
    // to 2048, bevel segments from 0 to 256. The kind is judged before any number, so a cube full
    // of NaN reports its name, whereas a plane accepts NaN and negative sizes.
    const Case cases[] = {
        {shape("Sphere", {1, 8, 8, 0}), "Unsupported 3D geometry Sphere"},
        {shape("cube", {nan, nan, nan, nan}), "Unsupported 3D geometry cube"},
        {shape("sphere", {1, 0.5, 8, 0}), "Invalid sphere tessellation"},
        {shape("sphere", {1, 0.5, -1, 0}), "Invalid sphere tessellation"}, // width first
        {shape("sphere", {1, 8, 2049, 0}), "Invalid sphere tessellation"},
        {shape("sphere", {1, 1e300, 8, 0}), "Invalid sphere tessellation"},
        {shape("sphere", {1, nan, 8, 0}), "Invalid sphere tessellation"},
        {shape("circle", {1, 0, 0, 0}), "Invalid circle tessellation"},
        {shape("cylinder", {1, 1, 1, 0.99}), "Invalid cylinder tessellation"},
        {shape("torus", {1, 0.2, 0, 8}), "Invalid torus tessellation"},
        {shape("torus", {1, 0.2, 8, 2048.5}), "Invalid torus tessellation"},
        {shape("tube", {0, 8, 1, 8}, numbers(5)), "Invalid 3D tube path"},
        {shape("tube", {0, 8, 1, 8}, numbers(7)), "Invalid 3D tube path"},
        {shape("tube", {0, 8, 1, 8}), "Invalid 3D tube path"},
        {shape("tube", {0, 0, 1, 8}, numbers(5)), "Invalid 3D tube path"}, // the path is checked first
        {shape("tube", {0, 0, 1, 8}, numbers(6)), "Invalid tube tessellation"},
        {shape("tube", {0, 8, 1, 4096}, numbers(6)), "Invalid tube tessellation"},
        {shape("extrude", {1, 0, 0, 256.5}, square), "Invalid 3D outline"},
        {shape("extrude", {1, 0, 0, -1}, square), "Invalid 3D outline"},
        {shape("extrude", {1, 0, 0, nan}, square), "Invalid 3D outline"},
        {shape("extrude", {1, 0, 0, 0}), "Invalid 3D outline"},
        {shape("extrude", {1, 0, 0, 0}, numbers(4)), "Invalid 3D outline"},
        {shape("extrude", {1, 0, 0, 0}, numbers(7)), "Invalid 3D outline"},
        {shape("plane", {nan, -1, 0, 0}), ""},
        {shape("box", {0, 0, 0, 0}), ""},
        {shape("sphere", {1, 2048, 1.9, 0}), ""},
        {shape("tube", {-1, 1, 0.1, 1}, numbers(6)), ""},
        {shape("extrude", {1, 0.1, 0.1, 256}, square), ""},
    };
    // Each case runs through both functions, so a new check has to go into `make` and
    // `vertexCount` alike, in the same order. An empty message stands for a call that does not
    // throw.
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { make(c.shape); }), c.message)
            << c.shape.kind << " " << c.shape.params[1] << " " << c.shape.params[3];
        // Counting checks the same numbers and fails alike.
        EXPECT_EQ(errorOf([&] { vertexCount(c.shape); }), c.message) << c.shape.kind;
    }
}

// The count the world's budget adds up is what the builder then makes (for an
// outline, a bound that a clean outline meets).
TEST(WorldResolutionTest, VertexCountsAreWhatTheBuildersMake) {
    // The rows lean on the edges where a formula and a builder can drift apart: fractional and
    // single segment counts, zero and negative sizes and radii, both values of the tube's first
    // number, and outlines with and without a bevel.
    const World::Shape shapes[] = {
        shape("plane", {1, 1, 0, 0}),
        shape("circle", {1, 1.5, 0, 0}),
        shape("circle", {1, 40, 0, 0}),
        shape("box", {1, -2, 3, 0}),
        shape("cylinder", {1, 0.5, 2, 7}),
        shape("cylinder", {0, 0.5, 2, 7}),
        shape("cylinder", {0.5, -1, 2, 7}),
        shape("cylinder", {0, 0, 2, 1}),
        shape("sphere", {1, 1, 1, 0}),
        shape("sphere", {1, 33.9, 17, 0}),
        shape("torus", {1, 0.2, 1, 1}),
        shape("torus", {1, 0.2, 12, 40}),
        shape("tube", {0, 9, 0.1, 5}, numbers(12)),
        shape("tube", {1, 9, 0.1, 5}, numbers(12)),
        shape("extrude", {1, 0, 0, 0}, square),
        shape("extrude", {1, 0.1, 0.1, 3.5}, square),
        shape("extrude", {1, 0.1, 0.1, 256}, std::vector<double>{0, 0, 2, 0, 2, 1, 1, 2, 0, 1}),
    };
    // The free function works from the parameters alone; the member of the same name counts the
    // geometry that was really built.
    for (const World::Shape& s : shapes)
        EXPECT_EQ(vertexCount(s), make(s).vertexCount()) << s.kind << " " << s.params[1] << " " << s.params[3];
}

TEST(WorldResolutionTest, ShapesRouteTheirParameters) {
    // Segment counts are truncated: 2048 across, 1.9 down (at least 2) gives 2049 × 3 vertices.
    EXPECT_EQ(make(shape("sphere", {1, 2048, 1.9, 0})).vertexCount(), 2049u * 3);
    // 5.7 truncates to 5 segments, and a circle has two vertices more than segments.
    EXPECT_EQ(make(shape("circle", {2, 5.7, 0, 0})).vertexCount(), 7u);
    // Three segments need 4 vertices per ring because the seam vertex is doubled. Two side rings
    // give 8 and each cap 3 + 4 = 7, so 22 in total.
    EXPECT_EQ(make(shape("cylinder", {1, 1, 2, 3})).vertexCount(), 2 * 4u + 2 * (3 + 4u));
    // Both directions repeat their seam: (2 + 1) × (3 + 1) = 12.
    EXPECT_EQ(make(shape("torus", {1, 0.25, 2, 3})).vertexCount(), 3u * 4);
    // A tube of 6 numbers is a two-point path; x = -1 closes it (its last ring is its first).
    GeometryData closed = make(shape("tube", {-1, 4, 0.5, 3}, std::vector<double>{0, 0, 0, 2, 0, 0}));
    // Four steps along the path make 5 rings, each with 3 + 1 vertices.
    EXPECT_EQ(closed.vertexCount(), 5u * 4);
    // Twelve numbers are the 4 vertices of one ring, so this compares the first ring with the
    // last, value by value.
    EXPECT_TRUE(std::equal(closed.positions.begin(), closed.positions.begin() + 12, closed.positions.end() - 12));
    GeometryData open = make(shape("tube", {0, 4, 0.5, 3}, std::vector<double>{0, 0, 0, 2, 0, 0}));
    // Third from the end is the x of the last vertex. The path runs along x, so its rings stand
    // across it and share the x of their path point, here 2.
    EXPECT_EQ(open.positions[open.positions.size() - 3], 2); // the last ring sits at the path's end
    // Bevel segments truncated: 0.7 is no bevel (8 triangles for a triangle), 1.5 is one step.
    std::vector<double> triangle{0, 0, 1, 0, 0, 1};
    // One triangle per cap and two for each of the three side walls: 2 + 6 = 8.
    EXPECT_EQ(make(shape("extrude", {1, 0.2, 0.2, 0.7}, triangle)).triangleCount(), 8u);
    // One bevel step at each end plus the wall makes three bands, each with 3 edges of two
    // triangles: 2 + 18 = 20.
    EXPECT_EQ(make(shape("extrude", {1, 0.2, 0.2, 1.5}, triangle)).triangleCount(), 2u + 2 * 3 * 3);
    // A box takes its width, height and depth from the first three parameters in order.
    EXPECT_EQ(make(shape("box", {1, 2, 3, 0})), Geometry::box(1, 2, 3));
}

TEST(WorldResolutionTest, OffsetsMoveEveryVertexUnlessZero) {
    World::Shape plain = shape("box", {1, 1, 1, 0});
    World::Shape zero = plain;
    // Negative zero counts as zero, so this shape has to equal the one without an offset. The 1e-9
    // below is small but not zero and is still applied, as there is no tolerance.
    zero.offset = World::Vec3{0, 0, -0.0};
    World::Shape tiny = plain;
    tiny.offset = World::Vec3{0, 0, 1e-9};
    World::Shape moved = plain;
    moved.offset = World::Vec3{1, 2, 3};
    GeometryData base = make(plain);
    EXPECT_EQ(make(zero), base);
    EXPECT_EQ(make(tiny), base.translated(0, 0, 1e-9));
    GeometryData m = make(moved);
    EXPECT_EQ(m.positions[0], base.positions[0] + 1);
    EXPECT_EQ(m.positions[1], base.positions[1] + 2);
    EXPECT_EQ(m.positions[2], base.positions[2] + 3);
    // Moving a shape changes positions only; directions stay as they were.
    EXPECT_EQ(m.normals, base.normals);
}

TEST(WorldResolutionTest, LightsTakeTheirDefaultsAndCarryTheirIntensity) {
    json point = WorldJSON::light("point");
    json hemisphere = WorldJSON::light("hemisphere");
    // The ground colour is multiplied by the intensity: (0.5, 0.5, 1) × 0.5 gives the (0.25, 0.25,
    // 0.5) expected below.
    hemisphere["groundRGB"] = {0.5, 0.5, 1};
    hemisphere["intensity"] = 0.5;
    json directional = WorldJSON::light("directional");
    // `update` merges these keys into the light, replacing those already there and keeping the
    // others.
    directional.update({{"castShadow", true}, {"distance", 9}, {"decay", 1}, {"shadowExtent", 4}, {"shadowNear", 1},
                        {"shadowFar", 20}, {"shadowBias", 0.01}, {"shadowRadius", 3}});
    json w = WorldJSON::minimal();
    w["lights"] = {point, hemisphere, directional};
    World world = WorldJSON::decode(w);

    Light3D p = resolve(world.lights[0]);
    EXPECT_EQ(p.kind, Light3D::Kind::point);
    EXPECT_EQ(p.color, (Vec3{2, 1, 0.5}));
    EXPECT_EQ(p.ground, Vec3{});
    EXPECT_EQ(p.position, (Vec3{1, 2, 3}));
    // Comparing with a partly filled `Light3D` also covers the fields not named here: a light that
    // leaves out its optional keys ends up with the struct's own defaults.
    EXPECT_EQ(p, (Light3D{Light3D::Kind::point, {2, 1, 0.5}, {}, {1, 2, 3}}));

    Light3D h = resolve(world.lights[1]);
    EXPECT_EQ(h.kind, Light3D::Kind::hemisphere);
    EXPECT_EQ(h.ground, (Vec3{0.25, 0.25, 0.5}));

    Light3D d = resolve(world.lights[2]);
    // The positional values follow the struct's field order, so reordering `Light3D` breaks this
    // line: distance, decay, castShadow, then the shadow's extent, near, far, bias and radius.
    EXPECT_EQ(d, (Light3D{Light3D::Kind::directional, {2, 1, 0.5}, {}, {1, 2, 3}, 9, 1, true, 4, 1, 20, 0.01, 3}));

    // Names have to match exactly. A capital letter or a leading space makes a kind unknown, and
    // the message repeats it unaltered.
    for (const char* kind : {"spot", "Point", " point", "ambient"}) {
        World::Light bad = world.lights[0];
        bad.kind = kind;
        EXPECT_EQ(errorOf([&] { resolve(bad); }), std::string("Unsupported 3D light ") + kind);
    }
}

TEST(WorldResolutionTest, MaterialsMapKindsSidesBlendsAndTextures) {
    struct Case {
        std::string kind, side, blending;
        Material3D::Kind wantKind;
        Material3D::Side wantSide;
        Material3D::Blending wantBlending;
    };
    using K = Material3D::Kind;
    using S = Material3D::Side;
    using B = Material3D::Blending;
    // "standard" and "physical" lead to the same kind, and "add" and "additive" to the same
    // blending. Matching is case-sensitive, so "Double" falls back to the front side and "Add" to
    // normal blending without an error.
    const Case cases[] = {
        {"physical", "double", "additive", K::physical, S::doubleSided, B::additive},
        {"standard", "Double", "add", K::physical, S::front, B::additive},
        {"basic", "back", "Add", K::basic, S::back, B::normal},
        {"sprite", "front", "multiply", K::sprite, S::front, B::normal},
        {"shadow", "", "", K::shadow, S::front, B::normal},
    };
    // One material is reused throughout the test, so a field set in one section keeps its value in
    // those that follow.
    World::Material m = WorldJSON::record<World::Material>(WorldJSON::material("basic"));
    for (const Case& c : cases) {
        m.kind = c.kind, m.side = c.side, m.blending = c.blending;
        Material3D r = resolve(m, {});
        EXPECT_EQ(r.kind, c.wantKind) << c.kind;
        EXPECT_EQ(r.side, c.wantSide) << c.side;
        EXPECT_EQ(r.blending, c.wantBlending) << c.blending;
    }
    // Unlike side and blending, the kind has no fallback: even an empty one throws.
    for (const char* kind : {"Physical", "lambert", ""}) {
        m.kind = kind;
        EXPECT_EQ(errorOf([&] { resolve(m, {}); }), std::string("Unsupported 3D material ") + kind);
    }

    m.kind = "physical";
    m.mapId = 4, m.normalMapId = 5, m.roughnessMapId = 3, m.metalnessMapId = 0, m.emissiveMapId = 4;
    // The table leads from a world texture id to a store handle. Id 4 becomes 2 in both places
    // that use it and id 3 becomes 1; id 5 is not in the table and 0 names no texture, so both
    // give 0.
    Material3D mapped = resolve(m, {{3, 1}, {4, 2}});
    EXPECT_EQ(mapped.map, 2);
    EXPECT_EQ(mapped.normalMap, 0);
    EXPECT_EQ(mapped.roughnessMap, 1);
    EXPECT_EQ(mapped.metalnessMap, 0);
    EXPECT_EQ(mapped.emissiveMap, 2);
    Material3D bare = resolve(m, {});
    EXPECT_EQ(bare.map + bare.normalMap + bare.roughnessMap + bare.metalnessMap + bare.emissiveMap, 0);
    // Numbers pass unchanged, out of range or not.
    m.roughness = 7, m.opacity = -1, m.sheenRGB = {0.1f, 0.2f, 0.3f};
    // Nothing is clamped on the way through, so whatever uses the material receives a roughness of
    // 7 or an opacity of -1 as written.
    Material3D copied = resolve(m, {});
    EXPECT_EQ(copied.roughness, 7);
    EXPECT_EQ(copied.opacity, -1);
    EXPECT_EQ(copied.sheenColor, (Vec3F{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(copied.id, 3);
}

TEST(WorldResolutionTest, MatricesAreSixteenColumnMajorNumbers) {
    std::vector<double> sixteen(16);
    // Holding 1 to 16 in order, the element at (row, column) is 4 × column + row + 1, so (0, 3)
    // reads 13. A row-major reading would give 4 there.
    for (int i = 0; i < 16; ++i) sixteen[static_cast<std::size_t>(i)] = i + 1;
    Matrix4 m = matrix(sixteen);
    EXPECT_EQ(m(0, 0), 1);
    EXPECT_EQ(m(1, 0), 2);  // down the first column
    EXPECT_EQ(m(0, 3), 13); // translation x
    EXPECT_EQ(matrix(std::vector<double>(16, 0)), Matrix4{});
    // Only a count of exactly sixteen is accepted; the list is neither padded nor cut.
    for (std::size_t count : {0u, 15u, 17u})
        EXPECT_EQ(errorOf([&] { matrix(std::vector<double>(count, 1)); }), "Invalid 3D matrix") << count;
}

} // namespace
} // namespace velbo
