/*
 * Evaluates the curve piece by piece, each piece a cubic through two neighbouring points shaped by
 * the points on either side. The constructor samples it at 201 parameters and sums the chords into
 * a length table, which nothing changes afterwards. uToT searches that table to turn a distance
 * fraction into a parameter, tangentAt takes the difference of two nearby points there, and
 * frenetFrames carries one starting normal along those tangents.
 */
#include "CatmullRomCurve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velbo {

namespace {

constexpr double epsilon = 2.220446049250313e-16; // 2^-52

// C++ remainders keep the sign of the dividend, hence the second step: for i = -1 and count 4, -1
// % 4 is -1, plus 4 is 3. The count must not be 0.
std::size_t wrap(std::int64_t i, std::size_t count) {
    auto n = static_cast<std::int64_t>(count);
    return static_cast<std::size_t>(((i % n) + n) % n);
}

// Hermite form over w from 0 to 1: gives x1 at w = 0 and x2 at w = 1. m1 and m2 are the slopes for
// uneven knot gaps, scaled by h1 to fit w; with equal gaps m1 becomes (x2 - x0) / 2. All three
// gaps are divided by, so none may be 0.
double cubic(double x0, double x1, double x2, double x3, double h0, double h1, double h2, double w) {
    double m1 = ((x1 - x0) / h0 - (x2 - x0) / (h0 + h1) + (x2 - x1) / h1) * h1;
    double m2 = ((x2 - x1) / h1 - (x3 - x1) / (h1 + h2) + (x3 - x2) / h2) * h1;
    double c2 = -3 * x1 + 3 * x2 - 2 * m1 - m2;
    double c3 = 2 * x1 - 2 * x2 + m1 + m2;
    return x1 + m1 * w + c2 * w * w + c3 * w * w * w;
}

// Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
double clampedAngle(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)); }

} // namespace

CatmullRomCurve::CatmullRomCurve(std::vector<Vec3> points, bool closed) : points_(std::move(points)), closed_(closed) {
    Vec3 previous = point(0);
    for (int k = 1; k <= divisions; ++k) {
        Vec3 next = point(static_cast<double>(k) / divisions);
        // Entry 0 keeps its initial 0, and each later entry adds one straight chord, so the table
        // never decreases.
        lengths_[static_cast<std::size_t>(k)] = lengths_[static_cast<std::size_t>(k - 1)] + (next - previous).length();
        previous = next;
    }
}

Vec3 CatmullRomCurve::point(std::span<const Vec3> P, bool closed, double t) {
    const std::size_t l = P.size();
    if (l == 0) return {};
    if (l == 1) return P[0];
    // An open path of l points has l - 1 pieces, a closed one l. Five open points at t = 0.5 give
    // p = 2: piece 2 at w = 0.
    double p = (closed ? static_cast<double>(l) : static_cast<double>(l - 1)) * t;
    // A parameter from a broken length table must not reach the integer conversion.
    if (!std::isfinite(p)) p = 0;
    double floorP = std::floor(p);
    auto i = static_cast<std::int64_t>(floorP);
    double w = p - floorP;
    const auto last = static_cast<std::int64_t>(l - 1);
    // The last open point starts no piece, so it is reached as the end of the piece before: four
    // points at t = 1 turn i = 3, w = 0 into i = 2, w = 1.
    if (!closed && w == 0 && i == last) {
        i = last - 1;
        w = 1;
    }
    if (closed && i <= 0) i += (std::abs(i) / static_cast<std::int64_t>(l) + 1) * static_cast<std::int64_t>(l);

    // Past an open end the neighbour is mirrored through the end point: points at 0 and 10 get
    // helpers at -10 and 20.
    Vec3 p0 = closed || i > 0 ? P[wrap(i - 1, l)] : 2 * P[0] - P[1];
    Vec3 p1 = P[wrap(i, l)];
    Vec3 p2 = P[wrap(i + 1, l)];
    Vec3 p3 = closed || i + 2 < static_cast<std::int64_t>(l) ? P[wrap(i + 2, l)] : 2 * P[l - 1] - P[l - 2];

    // The fourth root of the squared distance is the square root of the distance: 9 apart gives 3.
    double h0 = std::pow((p1 - p0).lengthSquared(), 0.25);
    double h1 = std::pow((p2 - p1).lengthSquared(), 0.25);
    double h2 = std::pow((p3 - p2).lengthSquared(), 0.25);
    // Repeated points: borrow the neighbouring spacing, or 1.
    if (h1 < 1e-4) h1 = 1;
    // h1 has to be mended before these two lines, which may copy it.
    if (h0 < 1e-4) h0 = h1;
    if (h2 < 1e-4) h2 = h1;
    return {cubic(p0.x, p1.x, p2.x, p3.x, h0, h1, h2, w), cubic(p0.y, p1.y, p2.y, p3.y, h0, h1, h2, w),
            cubic(p0.z, p1.z, p2.z, p3.z, h0, h1, h2, w)};
}

double CatmullRomCurve::uToT(double u) const {
    const auto& L = lengths_;
    double a = std::clamp(u, 0.0, 1.0) * L[divisions];
    std::int64_t low = 0, high = divisions;
    while (low <= high) {
        std::int64_t i = low + (high - low) / 2;
        double at = L[static_cast<std::size_t>(i)];
        if (at < a) {
            low = i + 1;
        } else if (at > a) {
            high = i - 1;
        } else {
            high = i;
            break;
        }
    }
    // An exact hit needs no interpolation. This also covers a curve of zero length, where the
    // first probe, entry 100, matches and gives 0.5.
    if (high >= 0 && high <= divisions && L[static_cast<std::size_t>(high)] == a)
        return static_cast<double>(high) / divisions;
    // Only a NaN target can leave the table's ends; stay inside it.
    auto i = static_cast<std::size_t>(std::clamp<std::int64_t>(high, 0, divisions - 1));
    // Here L[i] < a < L[i + 1], so the divisor is positive. With L[50] = 10, L[51] = 12 and a = 11
    // the result is 50.5 / 200 = 0.2525.
    return (static_cast<double>(i) + (a - L[i]) / (L[i + 1] - L[i])) / divisions;
}

Vec3 CatmullRomCurve::tangentAt(double u) const {
    double t = uToT(u);
    // At the ends of the range the clamps make the difference one-sided.
    Vec3 d = point(std::min(t + 0.0001, 1.0)) - point(std::max(t - 0.0001, 0.0));
    return d.normalizedOrSelf();
}

CatmullRomCurve::Frames CatmullRomCurve::frenetFrames(std::int64_t segments, bool closed) const {
    auto count = static_cast<std::size_t>(std::max<std::int64_t>(segments, 1));
    Frames f;
    f.tangents.resize(count + 1);
    f.normals.resize(count + 1);
    f.binormals.resize(count + 1);
    for (std::size_t i = 0; i <= count; ++i)
        f.tangents[i] = tangentAt(static_cast<double>(i) / static_cast<double>(count));

    // The first normal starts from the axis the first tangent leans on least; of equal
    // components the later axis wins.
    Vec3 t0 = f.tangents[0];
    double least = std::numeric_limits<double>::max();
    Vec3 axis;
    if (std::abs(t0.x) <= least) least = std::abs(t0.x), axis = {1, 0, 0};
    if (std::abs(t0.y) <= least) least = std::abs(t0.y), axis = {0, 1, 0};
    if (std::abs(t0.z) <= least) axis = {0, 0, 1};
    // The chosen axis cannot be parallel to a unit tangent. For t0 = (0, 0, 1) it is y, giving v =
    // (-1, 0, 0) and the normal (0, -1, 0).
    Vec3 v = cross(t0, axis).normalizedOrSelf();
    f.normals[0] = cross(t0, v);
    f.binormals[0] = cross(t0, f.normals[0]);

    for (std::size_t i = 1; i <= count; ++i) {
        f.normals[i] = f.normals[i - 1];
        Vec3 bend = cross(f.tangents[i - 1], f.tangents[i]);
        // Parallel tangents define no axis to turn about, so the previous normal is kept as it is.
        if (bend.length() > epsilon) {
            bend = bend.normalizedOrSelf();
            double theta = clampedAngle(dot(f.tangents[i - 1], f.tangents[i]));
            f.normals[i] = rotate(f.normals[i], bend, theta);
        }
        f.binormals[i] = cross(f.tangents[i], f.normals[i]);
    }

    if (closed) {
        // The argument decides here, not closed_. A 90 degree mismatch over 30 segments becomes 3
        // degrees per frame: frame 10 turns by 30, the last by the full 90.
        double theta = clampedAngle(dot(f.normals[0], f.normals[count])) / static_cast<double>(count);
        // A positive product means the last normal is ahead of the first, counter-clockwise about
        // the tangent, so the correction turns back.
        if (dot(f.tangents[0], cross(f.normals[0], f.normals[count])) > 0) theta = -theta;
        for (std::size_t i = 1; i <= count; ++i) {
            f.normals[i] = rotate(f.normals[i], f.tangents[i], theta * static_cast<double>(i));
            f.binormals[i] = cross(f.tangents[i], f.normals[i]);
        }
    }
    return f;
}

Vec3 rotate(Vec3 v, Vec3 axis, double angle) {
    double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    double x = axis.x, y = axis.y, z = axis.z;
    return {(k * x * x + c) * v.x + (k * x * y - s * z) * v.y + (k * x * z + s * y) * v.z,
            (k * x * y + s * z) * v.x + (k * y * y + c) * v.y + (k * y * z - s * x) * v.z,
            (k * x * z - s * y) * v.x + (k * y * z + s * x) * v.y + (k * z * z + c) * v.z};
}

} // namespace velbo
