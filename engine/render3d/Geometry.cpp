/*
 * Builds the basic shapes as vertex and index data, with normals, texture coordinates and tangents
 * computed in double precision. Most shapes follow one path: raise the segment counts to a usable
 * minimum, append vertices row by row through MeshWriter, then append triangles that refer to
 * vertices by their order of appending, so changing a loop's order means changing the index
 * arithmetic after it. Shapes that wrap round repeat their first column or rim point at the end.
 * tangent() supplies a usable direction where a shape collapses to a point or a line. faceNormals
 * and points stand apart and produce no indices.
 */
#include "Geometry.hpp"

#include "CatmullRomCurve.hpp"

#include <algorithm>
#include <cmath>

namespace velbo::Geometry {

namespace {

constexpr double pi = 3.141592653589793;

// Appends the vertices and triangles of an indexed mesh, room made beforehand.
struct MeshWriter {
    GeometryData mesh;

    // Reserves 3 position, 3 normal, 2 texture and 4 tangent values a vertex. The index list is
    // created here, so the mesh counts as indexed even before its first triangle.
    MeshWriter(std::size_t vertices, std::size_t triangles) {
        mesh.positions.reserve(3 * vertices);
        mesh.normals.reserve(3 * vertices);
        mesh.uvs.reserve(2 * vertices);
        mesh.tangents.reserve(4 * vertices);
        mesh.indices.emplace();
        mesh.indices->reserve(3 * triangles);
    }
    void vertex(Vec3 p, Vec3 n, Tangent t, double u, double v) { mesh.append(p, n, t, u, v); }
    // Indices are stored in 32 bits, so a vertex number must stay below 2^32.
    void triangle(std::size_t a, std::size_t b, std::size_t c) {
        mesh.indices->push_back(std::uint32_t(a));
        mesh.indices->push_back(std::uint32_t(b));
        mesh.indices->push_back(std::uint32_t(c));
    }
    // Moves the mesh out; the writer is finished after this call.
    GeometryData done() { return std::move(mesh); }
};

// Clamps before the cast, since a negative count would turn into a huge unsigned one: −5 with a
// minimum of 3 gives 3.
std::size_t count(std::int64_t segments, std::int64_t atLeast) {
    return static_cast<std::size_t>(std::max(segments, atLeast));
}

// Sign of the outward normal on the positive or negative side of a box dimension. A width of 2
// gives 1 and −1; a width of −2 swaps the two sides, so the signs become −1 and 1. A width of 0
// gives −1 for both.
double sideSign(double v, bool positive) { return (positive ? v > 0 : v < 0) ? 1 : -1; }

// The part of v across the unit (or zero) normal n, and whether it is more than rounding.
bool across(Vec3 n, Vec3 v, Vec3& out) {
    // Written even when the answer is false, so callers must test the result or overwrite the
    // vector.
    out = v - n * dot(n, v);
    // The test is relative, so the scale of v does not matter: 1e-20 between squared lengths is
    // 1e-10 between lengths.
    return out.lengthSquared() > 1e-20 * v.lengthSquared() && out.lengthSquared() > 0;
}

} // namespace

// Takes the part of du across n as the tangent. If du is zero or parallel to n, it derives the
// tangent from dv instead, and if that fails too, from a coordinate axis. With n = (0, 0, 1), du =
// 0 and dv = (0, 1, 0), the cross product of dv and n gives (1, 0, 0).
Tangent tangent(Vec3 n, Vec3 du, Vec3 dv) {
    Vec3 t, b;
    if (!across(n, du, t)) {
        // The y axis replaces the x axis when n lies close to x, so that enough remains after the
        // projection.
        if (across(n, dv, b) && n.lengthSquared() > 0) t = cross(b, n);
        else across(n, std::abs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}, t);
    }
    t = t.normalizedOrSelf();
    // The fourth value says whether n × t runs along dv (1) or against it (−1, mirrored
    // coordinates). For n = z, du = −x and dv = y, n × t is −y, hence −1. A zero dv gives 1.
    return {t, dot(cross(n, t), dv) < 0 ? -1.0 : 1.0};
}

const GeometryData& spriteQuad() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid; the language makes this initialisation thread-safe.
    static const GeometryData quad = [] {
        MeshWriter w(4, 2);
        const Tangent t{{1, 0, 0}, 1};
        w.vertex({-0.5, -0.5, 0}, {}, t, 0, 0);
        w.vertex({0.5, -0.5, 0}, {}, t, 1, 0);
        w.vertex({0.5, 0.5, 0}, {}, t, 1, 1);
        w.vertex({-0.5, 0.5, 0}, {}, t, 0, 1);
        w.triangle(0, 1, 2);
        w.triangle(0, 2, 3);
        return w.done();
    }();
    return quad;
}

GeometryData plane(double width, double height) {
    MeshWriter w(4, 2);
    // The signed sizes go in, so a negative width turns the tangent round and marks it as
    // mirrored.
    const Tangent t = tangent({0, 0, 1}, {width, 0, 0}, {0, height, 0});
    for (int iy = 0; iy < 2; ++iy)
        for (int ix = 0; ix < 2; ++ix)
            w.vertex({ix * width - width / 2, height / 2 - iy * height, 0}, {0, 0, 1}, t, ix, 1 - iy);
    // The corners are numbered top left, top right, bottom left, bottom right; both triangles run
    // anticlockwise seen from +z for positive sizes.
    w.triangle(0, 2, 1);
    w.triangle(2, 3, 1);
    return w.done();
}

GeometryData circle(double radius, std::int64_t segments) {
    std::size_t s = count(segments, 3);
    // One centre and s + 1 rim points, the last closing the circle on the first: 4 segments make 6
    // vertices and 4 triangles.
    MeshWriter w(s + 2, s);
    // Texture coordinates run along x and y whatever the radius.
    const Tangent t{{1, 0, 0}, 1};
    w.vertex({}, {0, 0, 1}, t, 0.5, 0.5);
    for (std::size_t j = 0; j <= s; ++j) {
        double theta = 2 * pi * static_cast<double>(j) / static_cast<double>(s);
        double x = radius * std::cos(theta), y = radius * std::sin(theta);
        // A radius of 0 would divide 0 by 0: take the unit circle's coordinates.
        double ux = radius != 0 ? x / radius : std::cos(theta), uy = radius != 0 ? y / radius : std::sin(theta);
        w.vertex({x, y, 0}, {0, 0, 1}, t, (ux + 1) / 2, (uy + 1) / 2);
    }
    for (std::size_t k = 1; k <= s; ++k) w.triangle(k, k + 1, 0);
    return w.done();
}

// Gives each face four vertices of its own, because the three faces that meet at a corner need
// different normals there.
GeometryData box(double width, double height, double depth) {
    const double w = width, h = height, d = depth;
    MeshWriter out(24, 12);
    for (int face = 0; face < 6; ++face) {
        // How a face's corners move as u and v grow.
        static constexpr Vec3 du[6] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {-1, 0, 0}};
        static constexpr Vec3 dv[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
        const Vec3 size{w, h, d};
        // Applies the signed sizes to the directions, so the tangents turn with the corners when a
        // size is negative.
        auto scaled = [&](Vec3 a) { return Vec3{a.x * size.x, a.y * size.y, a.z * size.z}; };
        for (int iy = 0; iy < 2; ++iy)
            for (int ix = 0; ix < 2; ++ix) {
                Vec3 p, n;
                switch (face) {
                case 0: p = {w / 2, h / 2 - h * iy, d / 2 - d * ix}, n = {sideSign(w, true), 0, 0}; break;
                case 1: p = {-w / 2, h / 2 - h * iy, -d / 2 + d * ix}, n = {sideSign(w, false), 0, 0}; break;
                case 2: p = {-w / 2 + w * ix, h / 2, -d / 2 + d * iy}, n = {0, sideSign(h, true), 0}; break;
                case 3: p = {-w / 2 + w * ix, -h / 2, d / 2 - d * iy}, n = {0, sideSign(h, false), 0}; break;
                case 4: p = {-w / 2 + w * ix, h / 2 - h * iy, d / 2}, n = {0, 0, sideSign(d, true)}; break;
                default: p = {w / 2 - w * ix, h / 2 - h * iy, -d / 2}, n = {0, 0, sideSign(d, false)}; break;
                }
                out.vertex(p, n, tangent(n, scaled(du[face]), scaled(dv[face])), ix, 1 - iy);
            }
        // Each face added four vertices, so face 2 starts at vertex 8.
        std::size_t base = 4 * static_cast<std::size_t>(face);
        out.triangle(base + 0, base + 2, base + 1);
        out.triangle(base + 2, base + 3, base + 1);
    }
    return out.done();
}

GeometryData cylinder(double topRadius, double bottomRadius, double height, std::int64_t radialSegments) {
    const double rt = topRadius, rb = bottomRadius, h = height;
    std::size_t n = count(radialSegments, 1);
    double nd = static_cast<double>(n);
    // Two side rings of n + 1 vertices, and for each cap n centres and n + 1 rim points. This is
    // the upper bound: a radius that is not above 0 loses its cap and one triangle per side
    // segment.
    MeshWriter w(2 * (n + 1) + 2 * (2 * n + 1), 4 * n);
    // The side's slope; at height 0 its limit: straight up or down where the radii
    // differ, flat where they agree.
    double slope = (rb - rt) / h;
    bool vertical = std::isinf(slope);
    if (std::isnan(slope)) slope = 0;
    for (int e = 0; e < 2; ++e) {
        double r = rt + (rb - rt) * e;
        double y = h / 2 - h * e;
        // The extra vertex at j = n lies where j = 0 does but has u = 1; without it the last
        // segment would run back to u = 0.
        for (std::size_t j = 0; j <= n; ++j) {
            double theta = 2 * pi * static_cast<double>(j) / nd;
            Vec3 normal = vertical ? Vec3{0, slope > 0 ? 1.0 : -1.0, 0}
                                   : Vec3{std::sin(theta), slope, std::cos(theta)}.normalizedOrSelf();
            // Around the axis as u grows (whatever the radius, so apexes keep it); up the
            // side as v does.
            Vec3 du{std::cos(theta), 0, -std::sin(theta)};
            Vec3 dv{(rt - rb) * std::sin(theta), h, (rt - rb) * std::cos(theta)};
            w.vertex({r * std::sin(theta), y, r * std::cos(theta)}, normal, tangent(normal, du, dv),
                     static_cast<double>(j) / nd, 1 - e);
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t a = j, b = n + 1 + j, c = n + 1 + j + 1, d = j + 1;
        // At a radius of 0 two corners of this triangle coincide, so it is left out and the other
        // one covers the segment. For n = 8 and j = 0 the corners are a = 0, b = 9, c = 10, d = 1.
        if (rt > 0) w.triangle(a, b, d);
        if (rb > 0) w.triangle(b, c, d);
    }
    // Caps do not reuse the side's rings, whose normals point another way.
    auto cap = [&](bool top) {
        double r = top ? rt : rb;
        double y = top ? h / 2 : -h / 2;
        Vec3 normal{0, top ? 1.0 : -1.0, 0};
        // Caps map z to u and x (top) or −x (bottom) to v.
        const Tangent t = tangent(normal, {0, 0, 1}, {top ? 1.0 : -1.0, 0, 0});
        // Read from the mesh and not computed, since the bottom cap's start depends on whether
        // there is a top cap.
        std::size_t centre = w.mesh.vertexCount();
        for (std::size_t m = 0; m < n; ++m) w.vertex({0, y, 0}, normal, t, 0.5, 0.5);
        std::size_t rim = w.mesh.vertexCount();
        for (std::size_t l = 0; l <= n; ++l) {
            double theta = 2 * pi * static_cast<double>(l) / nd;
            double v = top ? std::sin(theta) * 0.5 + 0.5 : 0.5 - std::sin(theta) * 0.5;
            w.vertex({r * std::sin(theta), y, r * std::cos(theta)}, normal, t, std::cos(theta) * 0.5 + 0.5, v);
        }
        for (std::size_t m = 0; m < n; ++m) {
            // The bottom swaps its rim points so that its triangles face down as the top's face
            // up.
            if (top) w.triangle(rim + m, rim + m + 1, centre + m);
            else w.triangle(rim + m + 1, rim + m, centre + m);
        }
    };
    if (rt > 0) cap(true);
    if (rb > 0) cap(false);
    return w.done();
}

GeometryData sphere(double radius, std::int64_t widthSegments, std::int64_t heightSegments) {
    std::size_t W = count(widthSegments, 3), H = count(heightSegments, 2);
    double wd = static_cast<double>(W), hd = static_cast<double>(H);
    // The first and last rows have one triangle per segment and the others two, hence H − 1 and
    // not H.
    MeshWriter w((W + 1) * (H + 1), 2 * W * (H - 1));
    for (std::size_t iy = 0; iy <= H; ++iy) {
        double v = static_cast<double>(iy) / hd;
        // Shifts each pole vertex by half a segment to the middle of its triangle. With 4 width
        // segments, the first top triangle spans u from 0 to 0.25 and its pole vertex gets 0.125;
        // the bottom shifts the other way because its triangles use the right-hand vertex.
        double o = iy == 0 ? 0.5 / wd : iy == H ? -0.5 / wd : 0;
        for (std::size_t ix = 0; ix <= W; ++ix) {
            double u = static_cast<double>(ix) / wd;
            Vec3 p{-radius * std::cos(2 * pi * u) * std::sin(pi * v), radius * std::cos(pi * v),
                   radius * std::sin(2 * pi * u) * std::sin(pi * v)};
            // The derivatives without their factor sin(πv), so the poles keep a direction:
            // there, that of the middle of the one triangle each pole vertex serves.
            double a = 2 * pi * (u + o);
            Vec3 du = radius * Vec3{std::sin(a), 0, std::cos(a)};
            // Points towards the top pole, because the stored coordinate is 1 − v and grows
            // upwards.
            Vec3 dv = radius * Vec3{std::cos(a) * std::cos(pi * v), std::sin(pi * v), -std::sin(a) * std::cos(pi * v)};
            Vec3 n = p.normalizedOrSelf();
            w.vertex(p, n, tangent(n, du, dv), u + o, 1 - v);
        }
    }
    auto at = [&](std::size_t iy, std::size_t ix) { return iy * (W + 1) + ix; };
    for (std::size_t iy = 0; iy < H; ++iy)
        for (std::size_t ix = 0; ix < W; ++ix) {
            std::size_t a = at(iy, ix + 1), b = at(iy, ix), c = at(iy + 1, ix), d = at(iy + 1, ix + 1);
            // In the first row a and b are both the pole, and in the last row c and d are, so
            // those triangles would have no area.
            if (iy != 0) w.triangle(a, b, d);
            if (iy != H - 1) w.triangle(b, c, d);
        }
    return w.done();
}

GeometryData torus(double radius, double tubeRadius, std::int64_t radialSegments, std::int64_t tubularSegments) {
    std::size_t n = count(radialSegments, 1), m = count(tubularSegments, 1);
    MeshWriter w((n + 1) * (m + 1), 2 * n * m);
    for (std::size_t j = 0; j <= n; ++j) {
        double v = 2 * pi * static_cast<double>(j) / static_cast<double>(n);
        for (std::size_t i = 0; i <= m; ++i) {
            double u = 2 * pi * static_cast<double>(i) / static_cast<double>(m);
            // Signed distance from the z axis. It turns negative where the tube is thicker than
            // the ring's radius: radius 1 and tube radius 2 give −1 at v = π.
            double ring = radius + tubeRadius * std::cos(v);
            Vec3 p{ring * std::cos(u), ring * std::sin(u), tubeRadius * std::sin(v)};
            Vec3 normal = p - Vec3{radius * std::cos(u), radius * std::sin(u), 0};
            double length = normal.length();
            // A tube radius of 0 leaves no offset to normalise: use the offset's direction.
            normal = length != 0 ? normal / length
                                 : Vec3{std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
            // Beyond the axis a growing u moves the point the opposite way, hence the sign. The
            // length is left out, so a ring of 0 still has a direction.
            Vec3 du = (ring < 0 ? -1.0 : 1.0) * Vec3{-std::sin(u), std::cos(u), 0};
            Vec3 dv = tubeRadius * Vec3{-std::sin(v) * std::cos(u), -std::sin(v) * std::sin(u), std::cos(v)};
            w.vertex(p, normal, tangent(normal, du, dv), static_cast<double>(i) / static_cast<double>(m),
                     static_cast<double>(j) / static_cast<double>(n));
        }
    }
    for (std::size_t j = 1; j <= n; ++j)
        for (std::size_t i = 1; i <= m; ++i) {
            // Rows hold m + 1 vertices. For m = 3, the first cell has a = 4, b = 0, c = 1, d = 5.
            std::size_t a = (m + 1) * j + i - 1, b = (m + 1) * (j - 1) + i - 1, c = (m + 1) * (j - 1) + i,
                        d = (m + 1) * j + i;
            w.triangle(a, b, d);
            w.triangle(b, c, d);
        }
    return w.done();
}

GeometryData tube(std::vector<Vec3> path, bool closed, std::int64_t tubularSegments, double radius,
                  std::int64_t radialSegments) {
    std::size_t T = count(tubularSegments, 1), R = count(radialSegments, 1);
    CatmullRomCurve curve(std::move(path), closed);
    // The loop below reads frames 0 to T on an open tube, so each list must hold at least T + 1
    // entries.
    CatmullRomCurve::Frames frames = curve.frenetFrames(static_cast<std::int64_t>(T), closed);
    MeshWriter w((T + 1) * (R + 1), 2 * T * R);
    for (std::size_t ring = 0; ring <= T; ++ring) {
        // The last ring of a closed tube repeats the first, position and frame.
        std::size_t i = ring == T && closed ? 0 : ring;
        Vec3 centre = curve.point(curve.uToT(static_cast<double>(i) / static_cast<double>(T)));
        Vec3 N = frames.normals[i], B = frames.binormals[i];
        for (std::size_t j = 0; j <= R; ++j) {
            double phi = 2 * pi * static_cast<double>(j) / static_cast<double>(R);
            // Starts opposite the curve normal at phi = 0 and reaches the binormal at a quarter
            // turn.
            Vec3 n = (-std::cos(phi) * N + std::sin(phi) * B).normalizedOrSelf();
            Vec3 dv = radius * (std::sin(phi) * N + std::cos(phi) * B);
            // The u coordinate uses ring and not i, so the repeated last ring of a closed tube
            // gets 1 instead of 0.
            w.vertex(centre + radius * n, n, tangent(n, frames.tangents[i], dv),
                     static_cast<double>(ring) / static_cast<double>(T), static_cast<double>(j) / static_cast<double>(R));
        }
    }
    for (std::size_t j = 1; j <= T; ++j)
        for (std::size_t i = 1; i <= R; ++i) {
            // Here a and d lie on the earlier ring, b and c on the later one. For R = 8 the first
            // cell is a = 0, b = 9, c = 10, d = 1.
            std::size_t a = (R + 1) * (j - 1) + i - 1, b = (R + 1) * j + i - 1, c = (R + 1) * j + i,
                        d = (R + 1) * (j - 1) + i;
            w.triangle(a, b, d);
            w.triangle(b, c, d);
        }
    return w.done();
}

// Gives all three corners of each triangle its flat normal, reading nine values at a time. Values
// after the last full nine keep a normal of 0.
std::vector<double> faceNormals(std::span<const double> positions) {
    std::vector<double> normals(positions.size());
    for (std::size_t t = 0; t + 9 <= positions.size(); t += 9) {
        const double* p = &positions[t];
        Vec3 a{p[0], p[1], p[2]}, b{p[3], p[4], p[5]}, c{p[6], p[7], p[8]};
        // Corners that run anticlockwise get a normal towards the viewer: (0, 0, 0), (1, 0, 0),
        // (0, 1, 0) give (0, 0, 1).
        Vec3 n = cross(c - b, a - b).normalizedOrSelf();
        for (std::size_t k = 0; k < 3; ++k) {
            normals[t + 3 * k] = n.x;
            normals[t + 3 * k + 1] = n.y;
            normals[t + 3 * k + 2] = n.z;
        }
    }
    return normals;
}

// Makes a point cloud with no index list, carrying each seed in u. Expects one seed per point, so
// that the texture coordinates match the positions in number.
GeometryData points(std::span<const float> positions, std::span<const float> seeds) {
    GeometryData out;
    out.positions.assign(positions.begin(), positions.end());
    out.normals.assign(positions.size(), 0.0f);
    // Zeros keep the attribute as long as the points need: 6 position values are 2 points and take
    // 8 tangent values.
    out.tangents.assign(positions.size() / 3 * 4, 0.0f);
    out.uvs.reserve(2 * seeds.size());
    for (float seed : seeds) out.uvs.insert(out.uvs.end(), {seed, 0.0f});
    return out;
}

} // namespace velbo::Geometry
