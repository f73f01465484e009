// Geometry::extrude and its outline clean-up: an outline becomes a closed solid of two
// lids, side walls and an optional rounded bevel.
#include "Earcut.hpp"
#include "Geometry.hpp"

#include <algorithm>
#include <cmath>

namespace velbo::Geometry {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double epsilon = 2.220446049250313e-16; // 2^-52

// The direction in which a corner's bevel pushes the outline: the intersection of its
// two edges shifted one unit to their left (outwards, for the clockwise outline), at
// most √2 long so sharp corners do not spike.
Vec2 bevelVector(Vec2 p, Vec2 q, Vec2 r) {
    Vec2 vp = p - q, vn = r - p;
    double c = vp.x * vn.y - vp.y * vn.x;
    if (std::abs(c) > epsilon) {
        Vec2 q2 = q + Vec2{-vp.y, vp.x} / vp.length();
        Vec2 r2 = r + Vec2{-vn.y, vn.x} / vn.length();
        double s = ((r2.x - q2.x) * vn.y - (r2.y - q2.y) * vn.x) / c;
        Vec2 v = q2 + vp * s - p;
        double l2 = v.lengthSquared();
        return l2 <= 2 ? v : v / std::sqrt(l2 / 2);
    }
    auto sameSign = [](double a, double b) { return (a > 0) == (b > 0) && (a < 0) == (b < 0); };
    bool sameWay = (vp.x > epsilon && vn.x > epsilon) || (vp.x < -epsilon && vn.x < -epsilon) ||
                   (std::abs(vp.x) <= epsilon && sameSign(vp.y, vn.y));
    if (sameWay) return Vec2{-vp.y, vp.x} / vp.length();
    return vp / std::sqrt(vp.lengthSquared() / 2); // a spike: turn straight back
}

} // namespace

void mergeOverlapping(std::vector<Vec2>& outline) {
    if (outline.empty()) return;
    const double k = 1e-10 * 1e-10;
    Vec2 a = outline[0];
    std::size_t i = 1;
    while (i <= outline.size()) {
        std::size_t at = i % outline.size();
        Vec2 b = outline[at];
        double m = std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y)});
        if ((b - a).lengthSquared() <= m * (m * k)) {
            outline.erase(outline.begin() + static_cast<std::ptrdiff_t>(at));
            if (outline.empty()) return;
        } else {
            a = b;
            ++i;
        }
    }
}

GeometryData extrude(std::vector<Vec2> outline, const ExtrudeOptions& options) {
    const std::int64_t S = std::max<std::int64_t>(options.bevelSegments, 0);
    const bool bevel = S >= 1;
    const double t = bevel ? options.bevelThickness : 0, b = bevel ? options.bevelSize : 0, D = options.depth;

    // Exact repeats first, then orientation, then near-repeats.
    outline.erase(std::unique(outline.begin(), outline.end()), outline.end());
    double area = 0;
    for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++)
        area += outline[j].x * outline[i].y - outline[j].y * outline[i].x;
    if (area / 2 >= 0) std::reverse(outline.begin(), outline.end()); // clockwise, y up
    mergeOverlapping(outline);
    const std::size_t n = outline.size();

    std::vector<Vec2> offsets(n);
    for (std::size_t i = 0; i < n; ++i)
        offsets[i] = bevelVector(outline[i], outline[(i + n - 1) % n], outline[(i + 1) % n]);

    // 2S + 2 layers of n vertices: S back bevel rings, the back and front lids, S front
    // bevel rings.
    const std::size_t layers = 2 * static_cast<std::size_t>(S) + 2;
    std::vector<Vec3> vertices;
    vertices.reserve(layers * n);
    auto layer = [&](double push, double z) {
        for (std::size_t i = 0; i < n; ++i) {
            Vec2 p = outline[i] + offsets[i] * push;
            vertices.push_back({p.x, p.y, z});
        }
    };
    for (std::int64_t s = 0; s < S; ++s) {
        double a = static_cast<double>(s) / static_cast<double>(S) * pi / 2;
        layer(b * std::sin(a), -t * std::cos(a));
    }
    layer(b, 0);
    layer(b, D);
    for (std::int64_t s = S - 1; s >= 0; --s) {
        double a = static_cast<double>(s) / static_cast<double>(S) * pi / 2;
        layer(b * std::sin(a), D + t * std::cos(a));
    }

    std::vector<std::int64_t> lid = Earcut::triangulate(outline);
    const std::size_t sideTriangles = n * (layers - 1) * 2;
    const std::size_t corners = 3 * (lid.size() / 3 * 2 + sideTriangles);
    GeometryData out;
    out.positions.reserve(3 * corners);
    out.normals.reserve(3 * corners);
    out.uvs.reserve(2 * corners);
    out.tangents.reserve(4 * corners);
    // Positions are narrowed first, so each flat normal is that of the stored triangle
    // (what faceNormals gives for the narrowed positions).
    std::vector<Vec3> narrowed(vertices.size());
    for (std::size_t v = 0; v < vertices.size(); ++v)
        narrowed[v] = {float(vertices[v].x), float(vertices[v].y), float(vertices[v].z)};
    auto triangle = [&](std::size_t v0, std::size_t v1, std::size_t v2) {
        Vec3 p0 = narrowed[v0], p1 = narrowed[v1], p2 = narrowed[v2];
        Vec3 normal = cross(p2 - p1, p0 - p1).normalizedOrSelf();
        // No texture coordinates: walls and bevels run around the outline, lids along x.
        Tangent along = tangent(normal, cross({0, 0, 1}, normal), {});
        for (Vec3 p : {p0, p1, p2}) out.append(p, normal, along, 0, 0);
    };
    const std::size_t front = (layers - 1) * n;
    for (std::size_t k = 0; k + 2 < lid.size(); k += 3)
        triangle(static_cast<std::size_t>(lid[k + 2]), static_cast<std::size_t>(lid[k + 1]),
                 static_cast<std::size_t>(lid[k]));
    for (std::size_t k = 0; k + 2 < lid.size(); k += 3)
        triangle(front + static_cast<std::size_t>(lid[k]), front + static_cast<std::size_t>(lid[k + 1]),
                 front + static_cast<std::size_t>(lid[k + 2]));
    for (std::size_t j = n; j-- > 0;) {
        std::size_t k = j == 0 ? n - 1 : j - 1;
        for (std::size_t s = 0; s + 1 < layers; ++s) {
            std::size_t a = j + n * s, bb = k + n * s, c = k + n * (s + 1), d = j + n * (s + 1);
            triangle(a, bb, d);
            triangle(bb, c, d);
        }
    }
    return out;
}

} // namespace velbo::Geometry
