/*
 * Builds the matrices that carry a flat plane through a tilt and a perspective divide, and applies
 * them in both directions. make computes the forward matrix and its inverse together, and the
 * other methods only read them. polygon sends rectangle corners forward and cuts off what lies
 * behind the viewer, while uniforms and sourceBounds go back from projected positions to the flat
 * plane. Homogeneous x and y are a position only once divided by w, so w is checked before the
 * divide.
 */
#include "PlaneProjection.hpp"

#include "Node.hpp"
#include "engine/base/RuzodiError.hpp"

#include <cmath>
#include <numbers>

namespace velbo {

namespace {

using Matrix = PlaneProjection::Matrix;

double at(const Matrix& m, int column, int row) { return m[static_cast<std::size_t>(column * 3 + row)]; }

// Gives p times q, so the result acts on a point as q first and p second; the arguments cannot be
// swapped.
Matrix multiply(const Matrix& p, const Matrix& q) {
    Matrix out{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out[static_cast<std::size_t>(c * 3 + r)] = at(p, 0, r) * at(q, c, 0) + at(p, 1, r) * at(q, c, 1) +
                                                      at(p, 2, r) * at(q, c, 2);
    return out;
}

double determinant(const Matrix& m) {
    return at(m, 0, 0) * (at(m, 1, 1) * at(m, 2, 2) - at(m, 2, 1) * at(m, 1, 2)) -
           at(m, 1, 0) * (at(m, 0, 1) * at(m, 2, 2) - at(m, 2, 1) * at(m, 0, 2)) +
           at(m, 2, 0) * (at(m, 0, 1) * at(m, 1, 2) - at(m, 1, 1) * at(m, 0, 2));
}

// A singular matrix has no inverse: all zeros, which projects nothing.
Matrix invert(const Matrix& m) {
    double det = determinant(m);
    Matrix out{};
    // Every entry below is divided by det, so zero, infinity and NaN must leave here.
    if (det == 0 || !std::isfinite(det)) return out;
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            // cofactor of (row c, column r) for the transposed adjugate
            int c0 = (r + 1) % 3, c1 = (r + 2) % 3, r0 = (c + 1) % 3, r1 = (c + 2) % 3;
            // Taking the next two indices modulo 3 gives each cofactor its sign without an
            // alternating minus. For c = 0 and r = 1 the columns are 2 and 0, the rows 1 and 2.
            out[static_cast<std::size_t>(c * 3 + r)] = (at(m, c0, r0) * at(m, c1, r1) - at(m, c1, r0) * at(m, c0, r1)) / det;
        }
    }
    return out;
}

struct Homogeneous {
    double x, y, w;
};

Homogeneous apply(const Matrix& m, double x, double y) {
    return {at(m, 0, 0) * x + at(m, 1, 0) * y + at(m, 2, 0), at(m, 0, 1) * x + at(m, 1, 1) * y + at(m, 2, 1),
            at(m, 0, 2) * x + at(m, 1, 2) * y + at(m, 2, 2)};
}

} // namespace

std::optional<PlaneProjection> PlaneProjection::make(const Node& node, const AffineTransform& local,
                                                     const AffineTransform& parent) {
    return make(node.rotateX, node.rotateY, node.perspective, local, parent);
}

std::optional<PlaneProjection> PlaneProjection::make(std::optional<double> rotateX, std::optional<double> rotateY,
                                                     std::optional<double> perspective, const AffineTransform& local,
                                                     const AffineTransform& parent) {
    // An angle set to 0 still yields a projection; only two absent angles mean none.
    if (!rotateX && !rotateY) return std::nullopt;
    double p = perspective.value_or(1100);
    if (!(p > 0) || !std::isfinite(p)) throw RuzodiError("Perspective distance must be positive");
    double ax = rotateX.value_or(0) * std::numbers::pi / 180, ay = rotateY.value_or(0) * std::numbers::pi / 180;
    double sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay);
    const auto& [a, b, c, d, tx, ty] = local;
    double px = parent.tx, py = parent.ty;
    // Each group of three is a column. A local point (x, y) gets w = 1 + (x * sy - y * sx * cy) /
    // p, and the px and py terms make positions shrink toward the parent's origin as w grows. With
    // rotateY 30, p 1100 and x 220, w is 1 + 110 / 1100 = 1.1.
    Matrix h{a * cy + px * sy / p,           b * cy + py * sy / p,           sy / p,
             a * sx * sy + c * cx - px * sx * cy / p, b * sx * sy + d * cx - py * sx * cy / p, -sx * cy / p,
             tx,                             ty,                             1};
    Matrix flat{a, b, 0, c, d, 0, tx, ty, 1};
    PlaneProjection projection;
    // Undoing the flat transform first lets forward take points that local has already placed. A
    // singular local leaves both matrices zero, yet a projection is still returned.
    projection.forward = multiply(h, invert(flat));
    projection.inverse = invert(projection.forward);
    return projection;
}

std::vector<std::array<float, 2>> PlaneProjection::polygon(const Rect& rect) const {
    std::vector<std::array<float, 2>> out;
    if (!(std::abs(determinant(forward)) > 1e-9)) return out;
    Homogeneous corners[4] = {apply(forward, rect.minX(), rect.minY()), apply(forward, rect.maxX(), rect.minY()),
                              apply(forward, rect.maxX(), rect.maxY()), apply(forward, rect.minX(), rect.maxY())};
    constexpr double near = 0.0001;
    for (int i = 0; i < 4; ++i) {
        const Homogeneous& prev = corners[(i + 3) % 4];
        const Homogeneous& cur = corners[i];
        // An edge with its ends on opposite sides of near adds its crossing point before cur,
        // which keeps the outline in order. From w = 1 to w = -1, t is 0.49995 and the
        // interpolated w about 0.0001, so the divide stays away from zero.
        if ((prev.w >= near) != (cur.w >= near)) {
            double t = (near - prev.w) / (cur.w - prev.w);
            double w = prev.w + (cur.w - prev.w) * t;
            out.push_back({static_cast<float>((prev.x + (cur.x - prev.x) * t) / w),
                           static_cast<float>((prev.y + (cur.y - prev.y) * t) / w)});
        }
        if (cur.w >= near) out.push_back({static_cast<float>(cur.x / cur.w), static_cast<float>(cur.y / cur.w)});
    }
    return out;
}

// The dot products of a projected (X, Y, 1) with the vectors' first three components give two
// numerators and their shared divisor. With an identity inverse, minX 10 and width 20, X = 20
// gives (20 - 10) / 20 = 0.5. Width and height are divisors, so neither may be zero.
std::array<Float4, 3> PlaneProjection::uniforms(const Rect& rect, double alpha) const {
    const Matrix& n = inverse;
    double minX = rect.minX(), minY = rect.minY(), w = rect.width, h = rect.height;
    auto f = [](double v) { return static_cast<float>(v); };
    return {Float4{f((at(n, 0, 0) - at(n, 0, 2) * minX) / w), f((at(n, 1, 0) - at(n, 1, 2) * minX) / w),
                   f((at(n, 2, 0) - at(n, 2, 2) * minX) / w), f(alpha)},
            Float4{f((at(n, 0, 1) - at(n, 0, 2) * minY) / h), f((at(n, 1, 1) - at(n, 1, 2) * minY) / h),
                   f((at(n, 2, 1) - at(n, 2, 2) * minY) / h), -1},
            Float4{f(at(n, 0, 2)), f(at(n, 1, 2)), f(at(n, 2, 2)), 0}};
}

Rect PlaneProjection::sourceBounds(const Rect& rect) const {
    Rect limit = Rect::spanning(rect.minX() - rect.width, rect.minY() - rect.height, rect.maxX() + rect.width,
                                rect.maxY() + rect.height);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (Point corner : {Point{rect.minX(), rect.minY()}, Point{rect.maxX(), rect.minY()},
                         Point{rect.maxX(), rect.maxY()}, Point{rect.minX(), rect.maxY()}}) {
        Homogeneous q = apply(inverse, corner.x, corner.y);
        // The inverse's w is the reciprocal of the forward one. A corner where it is not clearly
        // positive has no usable flat position, so the whole limit, three times the rectangle's
        // width and height, is returned.
        if (!(q.w > 0.000001)) return limit;
        x0 = std::min(x0, q.x / q.w), x1 = std::max(x1, q.x / q.w);
        y0 = std::min(y0, q.y / q.w), y1 = std::max(y1, q.y / q.w);
    }
    return Rect::spanning(x0 - 2, y0 - 2, x1 + 2, y1 + 2).intersection(limit).integral();
}

} // namespace velbo
