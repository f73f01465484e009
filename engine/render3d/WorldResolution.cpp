/*
 * Turns a world's lights, shapes, materials and matrices into renderer values, matching kind
 * strings and throwing on those it does not know. Shapes take two stages: check validates the
 * numbers and returns a vertex count with a deferred builder; vertexCount reads the count, while
 * make runs the builder and then shifts the mesh. The builders for tubes and extrusions read the
 * shape's points through a reference, so the shape has to stay alive until they have run.
 */
#include "WorldResolution.hpp"

#include "Geometry.hpp"
#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <functional>

namespace velbo {

namespace {

// A segment count: 1 to 2048 (a NaN fails), truncated toward zero.
std::int64_t segments(double v, const std::string& kind) {
    // Tested before truncation, so 0.9 fails rather than becoming 0, and 12.9 passes as 12. The
    // negated form is what catches NaN, whose comparisons are false; casting one to an integer
    // would be undefined.
    if (!(v >= 1 && v <= 2048)) throw RuzodiError("Invalid " + kind + " tessellation");
    return static_cast<std::int64_t>(v);
}

Vec3F color(const std::array<float, 3>& c) { return Vec3F::of(c); }

} // namespace

Light3D resolve(const World::Light& light) {
    Light3D out;
    if (light.kind == "directional") out.kind = Light3D::Kind::directional;
    else if (light.kind == "point") out.kind = Light3D::Kind::point;
    else if (light.kind == "hemisphere") out.kind = Light3D::Kind::hemisphere;
    else throw RuzodiError("Unsupported 3D light " + light.kind);
    // Intensity is multiplied into both colours here, so a channel of 0.5 at intensity 3 becomes
    // 1.5; values above 1 are kept.
    out.color = Vec3::of(light.colorRGB) * light.intensity;
    out.ground = light.groundRGB ? Vec3::of(*light.groundRGB) * light.intensity : Vec3{};
    out.position = Vec3::of(light.pos);
    out.distance = light.distance.value_or(0);
    out.decay = light.decay.value_or(2);
    out.castShadow = light.castShadow.value_or(false);
    out.shadowExtent = light.shadowExtent.value_or(10);
    out.shadowNear = light.shadowNear.value_or(0.5);
    out.shadowFar = light.shadowFar.value_or(50);
    out.shadowBias = light.shadowBias.value_or(0.0015);
    out.shadowRadius = light.shadowRadius.value_or(2);
    return out;
}

namespace {

// A shape whose numbers passed the checks of its kind: how many vertices it makes, and
// how to build it (reading the shape, which must outlive the call).
struct CheckedShape {
    std::uint64_t vertices = 0;
    std::function<GeometryData()> build;
};

// The four parameters change meaning with the kind: a circle's segment count is y, a cylinder's is
// w. The builders capture them by value.
CheckedShape check(const World::Shape& shape) {
    const std::string& kind = shape.kind;
    auto [x, y, z, w] = shape.params;
    if (kind == "plane") return {4, [=] { return Geometry::plane(x, y); }};
    if (kind == "circle") {
        std::int64_t n = segments(y, kind);
        return {static_cast<std::uint64_t>(std::max<std::int64_t>(n, 3)) + 2, [=] { return Geometry::circle(x, n); }};
    }
    if (kind == "box") return {24, [=] { return Geometry::box(x, y, z); }};
    if (kind == "cylinder") {
        std::int64_t n = segments(w, kind);
        auto un = static_cast<std::uint64_t>(n);
        // The side counts 2(n + 1) vertices, and each end whose x or y is positive adds 2n + 1.
        // With n = 8, two ends give 18 + 17 + 17 = 52, and a single one gives 35.
        return {2 * (un + 1) + (x > 0 ? 2 * un + 1 : 0) + (y > 0 ? 2 * un + 1 : 0),
                [=] { return Geometry::cylinder(x, y, z, n); }};
    }
    if (kind == "sphere") {
        std::int64_t across = segments(y, kind), down = segments(z, kind);
        // Counts at least 3 segments across and 2 down: 32 by 16 gives 33 × 17 = 561, and 1 by 1
        // gives 4 × 3 = 12.
        auto count = static_cast<std::uint64_t>((std::max<std::int64_t>(across, 3) + 1) * (std::max<std::int64_t>(down, 2) + 1));
        return {count, [=] { return Geometry::sphere(x, across, down); }};
    }
    if (kind == "torus") {
        std::int64_t radial = segments(z, kind), tubular = segments(w, kind);
        return {static_cast<std::uint64_t>((radial + 1) * (tubular + 1)), [=] { return Geometry::torus(x, y, radial, tubular); }};
    }
    if (kind == "tube") {
        const auto& p = shape.points;
        if (!p || p->size() < 6 || p->size() % 3 != 0) throw RuzodiError("Invalid 3D tube path");
        std::int64_t tubular = segments(y, kind), radial = segments(w, kind);
        // p is itself a reference to shape.points, so capturing it by reference stays valid after
        // check returns, for as long as the shape lives. The points are not copied until the
        // build.
        return {static_cast<std::uint64_t>((tubular + 1) * (radial + 1)), [=, &p] {
                    std::vector<Vec3> path(p->size() / 3);
                    for (std::size_t i = 0; i < path.size(); ++i)
                        path[i] = {(*p)[3 * i], (*p)[3 * i + 1], (*p)[3 * i + 2]};
                    return Geometry::tube(std::move(path), x != 0, tubular, z, radial);
                }};
    }
    if (kind == "extrude") {
        const auto& p = shape.points;
        // Six numbers are three points, which also keeps the unsigned n − 2 below from wrapping
        // around. A NaN w fails the negated range test.
        if (!p || p->size() < 6 || p->size() % 2 != 0 || !(w >= 0 && w <= 256)) throw RuzodiError("Invalid 3D outline");
        // Two lids of n − 2 triangles and 2 n triangles between each pair of the
        // 2 × bevel + 2 rings, three vertices each: a bound, as clean-up may drop points.
        std::uint64_t n = p->size() / 2, rings = 2 * static_cast<std::uint64_t>(w) + 2;
        // A square (n = 4) with w = 0 has 2 rings: 3 × (2 × 2 + 8 × 1) = 36 vertices. With w = 2
        // there are 6 rings and 132 vertices.
        return {3 * (2 * (n - 2) + 2 * n * (rings - 1)), [=, &p] {
                    std::vector<Vec2> outline(p->size() / 2);
                    for (std::size_t i = 0; i < outline.size(); ++i) outline[i] = {(*p)[2 * i], (*p)[2 * i + 1]};
                    return Geometry::extrude(std::move(outline), {static_cast<std::int64_t>(w), x, y, z});
                }};
    }
    throw RuzodiError("Unsupported 3D geometry " + kind);
}

} // namespace

std::uint64_t vertexCount(const World::Shape& shape) { return check(shape).vertices; }

GeometryData make(const World::Shape& shape) {
    GeometryData mesh = check(shape).build();
    if (shape.offset && ((*shape.offset)[0] != 0 || (*shape.offset)[1] != 0 || (*shape.offset)[2] != 0))
        return mesh.translated((*shape.offset)[0], (*shape.offset)[1], (*shape.offset)[2]);
    return mesh;
}

Material3D resolve(const World::Material& m, const TextureTable& textures) {
    Material3D out;
    if (m.kind == "physical" || m.kind == "standard") out.kind = Material3D::Kind::physical;
    else if (m.kind == "basic") out.kind = Material3D::Kind::basic;
    else if (m.kind == "sprite") out.kind = Material3D::Kind::sprite;
    else if (m.kind == "shadow") out.kind = Material3D::Kind::shadow;
    else throw RuzodiError("Unsupported 3D material " + m.kind);
    // An unrecognised side or blending falls back to front or normal, unlike an unknown kind,
    // which throws.
    out.side = m.side == "double" ? Material3D::Side::doubleSided
               : m.side == "back" ? Material3D::Side::back
                                  : Material3D::Side::front;
    out.blending = m.blending == "additive" || m.blending == "add" ? Material3D::Blending::additive
                                                                   : Material3D::Blending::normal;
    // An id with no entry in the table gives 0, so a missing texture raises no error and resolves
    // as none.
    auto handle = [&](std::int64_t id) -> std::int64_t {
        auto found = textures.find(id);
        return found == textures.end() ? 0 : found->second;
    };
    out.id = m.id;
    out.color = color(m.colorRGB);
    out.opacity = m.opacity;
    out.transparent = m.transparent;
    out.depthWrite = m.depthWrite;
    out.depthTest = m.depthTest;
    out.alphaTest = m.alphaTest;
    out.map = handle(m.mapId);
    out.normalMap = handle(m.normalMapId);
    out.roughnessMap = handle(m.roughnessMapId);
    out.metalnessMap = handle(m.metalnessMapId);
    out.emissiveMap = handle(m.emissiveMapId);
    out.emissive = color(m.emissiveRGB);
    out.emissiveIntensity = m.emissiveIntensity;
    out.shadowCatcher = m.shadowCatcher;
    out.roughness = m.roughness;
    out.metalness = m.metalness;
    out.clearcoat = m.clearcoat;
    out.clearcoatRoughness = m.clearcoatRoughness;
    out.sheen = m.sheen;
    out.sheenColor = color(m.sheenRGB);
    out.sheenRoughness = m.sheenRoughness;
    out.anisotropy = m.anisotropy;
    return out;
}

Matrix4 matrix(std::span<const double> numbers) {
    // first<16>() needs at least 16 elements, so the size is tested before it.
    if (numbers.size() != 16) throw RuzodiError("Invalid 3D matrix");
    return Matrix4::columnMajor(numbers.first<16>());
}

} // namespace velbo
