#include "RasterCanvas.hpp"

#include "MetalCanvas.hpp"

#include "engine/gpu/GPUBuffer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace velbo {

namespace {

// Rows per band: enough bands for every core to find work, few enough that a shape
// is rarely set up in more than two of them.
constexpr int bandRows = 32;

// The four standard sample positions of a multisampled pixel, from its top-left
// corner, by row: the GPU canvas counts paths' windings and finds simple shapes'
// coverage at these, so the CPU does too.
constexpr float sampleX[4] = {0.375f, 0.875f, 0.125f, 0.625f};
constexpr float sampleY[4] = {0.125f, 0.375f, 0.625f, 0.875f};
// The same from the pixel's centre, in the order the shape program takes them.
constexpr float sampleOffset[4][2] = {{-0.125f, -0.375f}, {0.375f, -0.125f}, {-0.375f, 0.125f}, {0.125f, 0.375f}};

// The rasteriser snaps vertices to 1/256 pixel.
float snapped(float v) { return std::nearbyint(v * 256.0f) / 256.0f; }

// To 8 bits, rounded; NaN to 0.
int quantised(float v) { return static_cast<int>((v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * 255.0f + 0.5f); }

// a·b/255 rounded, for 8-bit a and b.
int times(int a, int b) {
    int t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

bool validPaint(const std::vector<Float4>& u) {
    if (u.empty()) return false;
    if (u[0][3] >= 0) return u.size() == 1;
    if (u[0][3] != -1 && u[0][3] != -2) return false;
    if (!(u[0][0] >= 0.0f && u[0][0] < 65536.0f)) return false; // the stop count
    return u.size() >= 3 + 2 * static_cast<size_t>(u[0][0]);
}

// A path's cover: the six corners of one axis-aligned rectangle as the list
// writes them.
std::optional<Rect> coverRect(const DisplayList::Range& range, const std::vector<DisplayList::Vec2>& points) {
    if (range.count() != 6 || range.end > points.size()) return std::nullopt;
    const DisplayList::Vec2* p = points.data() + range.start;
    float x0 = p[0][0], y0 = p[0][1], x1 = p[2][0], y1 = p[2][1];
    if (p[1] != DisplayList::Vec2{x1, y0} || p[3] != p[0] || p[4] != p[2] || p[5] != DisplayList::Vec2{x0, y1})
        return std::nullopt;
    if (!(x1 >= x0) || !(y1 >= y0)) return std::nullopt;
    return Rect::spanning(x0, y0, x1, y1);
}

// The blend programs' colour maths on premultiplied RGBA: separable and
// non-separable modes on straight colours, then composited over.
using Colour3 = std::array<float, 3>;

Colour3 unpremultiply(const Float4& c) {
    if (!(c[3] > 0.0f)) return {0, 0, 0};
    return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

float luminance(const Colour3& c) { return c[0] * 0.3f + c[1] * 0.59f + c[2] * 0.11f; }

Colour3 withLuminance(Colour3 c, float l) {
    float shift = l - luminance(c);
    for (float& v : c) v += shift;
    float lum = luminance(c);
    float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    if (lo < 0.0f)
        for (float& v : c) v = lum + (v - lum) * lum / std::max(lum - lo, 1e-6f);
    if (hi > 1.0f)
        for (float& v : c) v = lum + (v - lum) * (1.0f - lum) / std::max(hi - lum, 1e-6f);
    return c;
}

Float4 mixed(const Float4& s, const Float4& d, const Colour3& b) {
    Float4 r;
    for (int i = 0; i < 3; ++i) r[i] = s[i] * (1 - d[3]) + d[i] * (1 - s[3]) + s[3] * d[3] * b[i];
    r[3] = s[3] + d[3] - s[3] * d[3];
    return r;
}

template <typename F> Colour3 each(const Colour3& a, const Colour3& b, F f) {
    return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2])};
}

Float4 scaled(const Float4& c, float k) { return {c[0] * k, c[1] * k, c[2] * k, c[3] * k}; }

Float4 plus(const Float4& a, const Float4& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }

float hardLight(float a, float b) { return b < 0.5f ? a * 2.0f * b : 1.0f - 2.0f * (1.0f - b) * (1.0f - a); }

Float4 combine(const Float4& s, const Float4& d, std::uint32_t code) {
    Colour3 cs = unpremultiply(s), cd = unpremultiply(d);
    switch (code) {
    case 1: return mixed(s, d, each(cs, cd, [](float a, float b) { return a * b; }));
    case 2: return mixed(s, d, each(cs, cd, [](float a, float b) { return a + b - a * b; }));
    case 3: return {std::min(s[0] + d[0], 1.0f), std::min(s[1] + d[1], 1.0f), std::min(s[2] + d[2], 1.0f),
                    std::min(s[3] + d[3], 1.0f)};
    case 4: return mixed(s, d, each(cs, cd, [](float a, float b) { return std::max(a, b); }));
    case 5: return mixed(s, d, each(cs, cd, [](float a, float b) { return hardLight(b, a); }));
    case 6: return mixed(s, d, each(cs, cd, [](float a, float b) { return std::abs(a - b); }));
    case 7: return scaled(s, d[3]);
    case 8: return scaled(d, 1 - s[3]);
    case 9: return s;
    case 10: return mixed(s, d, withLuminance(cd, luminance(cs)));
    case 11: return mixed(s, d, each(cs, cd, [](float a, float b) { return hardLight(a, b); }));
    case 12: return mixed(s, d, each(cs, cd, [](float a, float b) { return std::min(a, b); }));
    case 13: return scaled(d, s[3]);
    case 14: return plus(scaled(s, d[3]), scaled(d, 1 - s[3]));
    case 15: return plus(d, scaled(s, 1 - d[3]));
    case 16: return plus(scaled(d, s[3]), scaled(s, 1 - d[3]));
    case 17: return scaled(s, 1 - d[3]);
    case 18: return plus(scaled(s, 1 - d[3]), scaled(d, 1 - s[3]));
    default: return plus(s, scaled(d, 1 - s[3]));
    }
}

// A paint at a list point, as the brush and shape programs find it.
struct Brush {
    bool solid = true;
    Float4 colour{}; // premultiplied RGBA, solid paints
    const Float4* u = nullptr;
    int stops = 0;
    // Solid paints at full coverage: BGRA bytes and 255 − alpha.
    std::array<std::uint8_t, 4> full{};
    int fullInverse = 255;

    void set(const std::vector<Float4>& uniforms, const Float4& shapeColour, bool shape) {
        u = uniforms.data();
        stops = static_cast<int>(uniforms[0][0]);
        if (uniforms[0][3] >= 0) setSolid(shape ? shapeColour : uniforms[0]);
        else solid = false;
    }

    void setSolid(const Float4& premultiplied) {
        solid = true;
        colour = premultiplied;
        full = {static_cast<std::uint8_t>(quantised(colour[2])), static_cast<std::uint8_t>(quantised(colour[1])),
                static_cast<std::uint8_t>(quantised(colour[0])), static_cast<std::uint8_t>(quantised(colour[3]))};
        fullInverse = 255 - full[3];
    }

    Float4 stopColour(float t) const {
        int n = stops;
        if (t <= u[3][0]) return u[4];
        for (int i = 1; i < n; ++i) {
            float p0 = u[3 + 2 * (i - 1)][0], p1 = u[3 + 2 * i][0];
            if (t <= p1) {
                float f = p1 > p0 ? (t - p0) / (p1 - p0) : 1.0f;
                const Float4& a = u[4 + 2 * (i - 1)];
                const Float4& b = u[4 + 2 * i];
                return {a[0] * (1 - f) + b[0] * f, a[1] * (1 - f) + b[1] * f, a[2] * (1 - f) + b[2] * f,
                        a[3] * (1 - f) + b[3] * f};
            }
        }
        return u[4 + 2 * (n - 1)];
    }

    Float4 gradientAt(float x, float y) const {
        const Float4& h = u[0];
        float t;
        if (h[3] > -1.5f) {
            t = u[1][0] * x + u[1][1] * y + u[1][2];
        } else {
            float qx = u[1][0] * x + u[1][1] * y + u[1][2], qy = u[2][0] * x + u[2][1] * y + u[2][2];
            float fx = h[1], fy = h[2];
            float r0 = u[1][3];
            float dr = 1.0f - r0;
            float a = fx * fx + fy * fy - dr * dr;
            float b = qx * fx + qy * fy + r0 * dr;
            float c = qx * qx + qy * qy - r0 * r0;
            if (std::abs(a) < 1e-6f) {
                t = std::abs(b) > 1e-9f ? c / (2.0f * b) : 0.0f;
            } else {
                float disc = b * b - a * c;
                if (disc < 0.0f) return {0, 0, 0, 0};
                float root = std::sqrt(disc);
                float t1 = (b + root) / a, t2 = (b - root) / a;
                t = std::max(t1, t2);
                if (r0 + dr * t < 0.0f) t = std::min(t1, t2);
            }
        }
        return stops > 0 ? stopColour(t) : Float4{0, 0, 0, 0};
    }

    // The paint at the centre of pixel (x, y), scaled by `coverage`, over the BGRA pixel
    // at `p`: source-over quantises the source first and blends it as an 8-bit target
    // does; other blend codes mix the combined colour in by the coverage.
    void blend(std::uint8_t* p, int x, int y, float coverage) const {
        if (code == 0 && solid && coverage >= 1.0f) blendSource(p, colour, coverage);
        else blendSource(p, sourceAt(x, y), coverage);
    }

    // The paint at the centre of pixel (x, y): every sample of the pixel takes it.
    Float4 sourceAt(int x, int y) const {
        return solid ? colour : gradientAt(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
    }

    // `blend` with the paint `s` found at the pixel already.
    void blendSource(std::uint8_t* p, const Float4& s, float coverage) const {
        if (code != 0) {
            combined(p, s, coverage);
            return;
        }
        if (solid && coverage >= 1.0f) {
            if (fullInverse == 0) {
                std::memcpy(p, full.data(), 4);
                return;
            }
            for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, full[c] + times(p[c], fullInverse)));
            return;
        }
        int a = quantised(s[3] * coverage);
        int inverse = 255 - a;
        int bgr[3] = {quantised(s[2] * coverage), quantised(s[1] * coverage), quantised(s[0] * coverage)};
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, bgr[c] + times(p[c], inverse)));
        p[3] = static_cast<std::uint8_t>(std::min(255, a + times(p[3], inverse)));
    }

    // A run of fully covered pixels.
    void span(std::uint8_t* row, int x0, int x1, int y) const {
        if (code == 0 && solid && fullInverse == 0) {
            std::uint32_t v;
            std::memcpy(&v, full.data(), 4);
            for (int x = x0; x < x1; ++x) std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
            return;
        }
        for (int x = x0; x < x1; ++x) blend(row + static_cast<size_t>(x) * 4, x, y, 1.0f);
    }

    void combined(std::uint8_t* p, const Float4& s, float coverage) const {
        Float4 d{p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
        Float4 r = combine(s, d, code);
        for (int c = 0; c < 4; ++c) r[c] = d[c] * (1 - coverage) + r[c] * coverage;
        p[0] = static_cast<std::uint8_t>(quantised(r[2]));
        p[1] = static_cast<std::uint8_t>(quantised(r[1]));
        p[2] = static_cast<std::uint8_t>(quantised(r[0]));
        p[3] = static_cast<std::uint8_t>(quantised(r[3]));
    }

    std::uint32_t code = 0; // the blend code
};

// A simple shape as its program sees it, in its own local units.
struct ShapeGeometry {
    float px[2], py[2]; // local units per pixel step right and down
    double origin[2];    // the local point at list point (0, 0)
    float b[2];          // half size
    float half;          // half the stroke width; 0 fills
    float kind;          // 0 box, 1 box with mitred stroke corners, 2 ellipse
    float radii[4];
    float rmin, rmax;
    float g; // no sample lies further than this from its pixel's centre
    bool bands; // ellipse strokes other than circles: the exact distance

    void set(const DisplayList::ShapeInstance& s) {
        double a = s[0][0], c = s[0][1], tx = s[0][2], bb = s[1][0], d = s[1][1], ty = s[1][2];
        double det = a * d - c * bb;
        double ia = d / det, ic = -c / det, ib = -bb / det, id = a / det;
        px[0] = static_cast<float>(ia), px[1] = static_cast<float>(ib);
        py[0] = static_cast<float>(ic), py[1] = static_cast<float>(id);
        origin[0] = -(ia * tx + ic * ty) - s[2][0];
        origin[1] = -(ib * tx + id * ty) - s[2][1];
        b[0] = s[2][2], b[1] = s[2][3];
        half = s[1][3];
        kind = s[0][3];
        for (int i = 0; i < 4; ++i) radii[i] = s[3][static_cast<size_t>(i)];
        rmax = std::max({radii[0], radii[1], radii[2], radii[3], 0.0f});
        rmin = std::max(std::min({radii[0], radii[1], radii[2], radii[3]}), 0.0f);
        g = std::max(std::max(std::hypot(px[0], px[1]), std::hypot(py[0], py[1])), 1e-9f) * 0.75f;
        bands = kind > 1.5f && half > 0 && b[0] != b[1];
    }

    // The signed distances to the outline (x) and to the outline with sharp corners for
    // mitred strokes (y); negative inside.
    std::array<float, 2> boxDistances(float x, float y) const {
        float r = x < 0.0f ? (y < 0.0f ? radii[0] : radii[3]) : (y < 0.0f ? radii[1] : radii[2]);
        float qx = std::abs(x) - b[0] + r, qy = std::abs(y) - b[1] + r;
        float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
        float d = std::min(std::max(qx, qy), 0.0f) + std::sqrt(mx * mx + my * my) - r;
        return {d, kind > 0.5f && r <= 0.0f ? std::max(qx, qy) : d};
    }

    float ellipseDistance(float x, float y) const {
        float qx = std::abs(x), qy = std::abs(y);
        float ax = b[0], ay = b[1];
        float tX = 0.70710678f, tY = 0.70710678f;
        float kx = (ax * ax - ay * ay) / ax, ky = (ay * ay - ax * ax) / ay;
        for (int i = 0; i < 4; ++i) {
            float ex = kx * tX * tX * tX, ey = ky * tY * tY * tY;
            float rx = ax * tX - ex, ry = ay * tY - ey;
            float wx = qx - ex, wy = qy - ey;
            float lr = std::sqrt(rx * rx + ry * ry), lw = std::max(std::sqrt(wx * wx + wy * wy), 1e-9f);
            tX = std::clamp((wx * lr / lw + ex) / ax, 0.0f, 1.0f);
            tY = std::clamp((wy * lr / lw + ey) / ay, 0.0f, 1.0f);
            float l = std::max(std::sqrt(tX * tX + tY * tY), 1e-9f);
            tX /= l, tY /= l;
        }
        float dx = ax * tX - qx, dy = ay * tY - qy;
        float dist = std::sqrt(dx * dx + dy * dy);
        float ux = qx / ax, uy = qy / ay;
        return ux * ux + uy * uy < 1.0f ? -dist : dist;
    }

    bool inside(float x, float y) const {
        if (kind > 1.5f) {
            float ex = x / b[0], ey = y / b[1];
            if (half <= 0.0f) return ex * ex + ey * ey <= 1.0f;
            if (bands) return std::abs(ellipseDistance(x, y)) <= half;
            return std::abs(std::sqrt(x * x + y * y) - b[0]) <= half;
        }
        if (half <= 0.0f) {
            // d ≤ 0 without the square root: inside the box less its corner, or
            // within the corner's radius.
            float r = x < 0.0f ? (y < 0.0f ? radii[0] : radii[3]) : (y < 0.0f ? radii[1] : radii[2]);
            float qx = std::abs(x) - b[0] + r, qy = std::abs(y) - b[1] + r;
            if (qx <= 0.0f && qy <= 0.0f) return true;
            float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
            return mx * mx + my * my <= r * r;
        }
        auto d = boxDistances(x, y);
        return d[1] <= half && d[0] >= -half;
    }

    // The pixel's coverage from its centre's local point, as the shape program finds it.
    float coverage(float x, float y) const {
        // Fills of boxes and circles, whose bounds are exact distances: a pixel those call
        // wholly in or out has all four samples in or out, and the samples cost less.
        if (half <= 0.0f && (kind < 1.5f || b[0] == b[1])) return samples(x, y);
        float bx, by, bz, bw;
        if (kind > 1.5f) {
            float ex = x / b[0], ey = y / b[1];
            float k = std::sqrt(ex * ex + ey * ey) - 1.0f;
            float lo = k * std::min(b[0], b[1]), hi = k * std::max(b[0], b[1]);
            if (k < 0.0f) bx = hi, by = lo, bz = hi, bw = lo;
            else bx = lo, by = hi, bz = lo, bw = hi;
        } else {
            auto d = boxDistances(x, y);
            bx = by = d[1];
            bz = bw = d[0];
        }
        bool out, in;
        if (half > 0.0f) {
            out = bx - half > g || bw + half < -g;
            in = by - half < -g && bz + half > g;
        } else {
            out = bx > g;
            in = by < -g;
        }
        if (out) return 0.0f;
        if (in) return 1.0f;
        return samples(x, y);
    }

    float samples(float x, float y) const {
        int count = 0;
        for (const auto& o : sampleOffset)
            count += inside(x + px[0] * o[0] + py[0] * o[1], y + px[1] * o[0] + py[1] * o[1]) ? 1 : 0;
        return static_cast<float>(count) * 0.25f;
    }
};

} // namespace

namespace {

// The interval of t where the local line p + t·v lies in the box |x| < w, |y| < h;
// empty when t1 < t0.
std::pair<double, double> slab(const double p[2], const double v[2], double w, double h) {
    double t0 = -1e30, t1 = 1e30;
    double lim[2] = {w, h};
    for (int i = 0; i < 2; ++i) {
        if (lim[i] <= 0) return {1, 0};
        if (v[i] == 0) {
            if (std::abs(p[i]) >= lim[i]) return {1, 0};
            continue;
        }
        double a = (-lim[i] - p[i]) / v[i], b = (lim[i] - p[i]) / v[i];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a), t1 = std::min(t1, b);
    }
    return {t0, t1};
}

// The same for the ellipse |p / ab| < scale.
std::pair<double, double> ellipseSpan(const double p[2], const double v[2], const float ab[2], double scale) {
    if (scale <= 0) return {1, 0};
    double ux = p[0] / ab[0], uy = p[1] / ab[1], vx = v[0] / ab[0], vy = v[1] / ab[1];
    double a = vx * vx + vy * vy, b = ux * vx + uy * vy, c = ux * ux + uy * uy - scale * scale;
    if (a <= 0) return c < 0 ? std::pair{-1e30, 1e30} : std::pair{1.0, 0.0};
    double disc = b * b - a * c;
    if (disc <= 0) return {1, 0};
    double root = std::sqrt(disc);
    return {(-b - root) / a, (-b + root) / a};
}

// The same for a rounded box of half size (w, h) and corner radius r: the hull of its
// two bars' and four corner discs' intervals, as the box is convex.
std::pair<double, double> roundedSpan(const double p[2], const double v[2], double w, double h, double r) {
    if (w <= 0 || h <= 0) return {1, 0};
    r = std::clamp(r, 0.0, std::min(w, h));
    std::pair<double, double> hull{1e30, -1e30};
    auto merge = [&](std::pair<double, double> span) {
        if (span.second < span.first) return;
        hull.first = std::min(hull.first, span.first), hull.second = std::max(hull.second, span.second);
    };
    merge(slab(p, v, w, h - r));
    merge(slab(p, v, w - r, h));
    if (r > 0) {
        for (double sx : {-1.0, 1.0})
            for (double sy : {-1.0, 1.0}) {
                double u[2] = {p[0] - sx * (w - r), p[1] - sy * (h - r)};
                double a = v[0] * v[0] + v[1] * v[1], b = u[0] * v[0] + u[1] * v[1], c = u[0] * u[0] + u[1] * u[1] - r * r;
                if (a <= 0) {
                    if (c < 0) merge({-1e30, 1e30});
                    continue;
                }
                double disc = b * b - a * c;
                if (disc <= 0) continue;
                double root = std::sqrt(disc);
                merge({(-b - root) / a, (-b + root) / a});
            }
    }
    return hull.second >= hull.first ? hull : std::pair{1.0, 0.0};
}

} // namespace

struct RasterCanvas::Edge {
    float x0, y0, y1; // y0 < y1, x0 at y0
    float slope;      // dx/dy
    int direction;    // +1 downwards, −1 upwards
};

// A path's outline for the bands: its edges and the pixels its cover reaches.
struct RasterCanvas::Outline {
    std::uint32_t edgeStart = 0, edgeEnd = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool evenOdd = false;
    // Nonzero windings count in the stencil's low seven bits inside a clip (its top
    // bit marks the clip), in all eight elsewhere.
    int modulus = 0xFF;
};

// One disc or line of a shape batch, as the batch program draws it: coverage from its
// distance at the pixel's centre, over one pixel or the disc's softness.
struct RasterCanvas::Instance {
    int x0, y0, x1, y1; // pixels its quad can touch, within the target
    bool disc;
    float origin[2]; // a disc's centre, a line's start (local units)
    float along[2];  // a line's direction
    float length;    // a line's length
    float size;      // a disc's radius, half a line's width
    float edge;      // a disc's fade width
    Float4 colour;

    float coverage(float x, float y, float pixel) const {
        float dx = x - origin[0], dy = y - origin[1];
        if (disc) return std::clamp((size - std::sqrt(dx * dx + dy * dy)) / edge + 0.5f, 0.0f, 1.0f);
        float t = dx * along[0] + dy * along[1], n = dy * along[0] - dx * along[1];
        float across = (size - std::abs(n)) * pixel + 0.5f;
        float lengthwise = std::min(t, length - t) * pixel + 0.5f;
        return std::clamp(across, 0.0f, 1.0f) * std::clamp(lengthwise, 0.0f, 1.0f);
    }
};

struct RasterCanvas::Prepared {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // pixels it can touch, within the target
    Brush paint;
    bool isShape = false;
    ShapeGeometry shape{};
    // A shape batch: its instances, the inverse of its transform, list pixels per unit.
    bool isBatch = false;
    std::uint32_t instanceStart = 0, instanceEnd = 0;
    float inverse[6] = {};
    float pixel = 0;
    Outline outline;
    int clip = -1; // index into clips_
    // A single-sample frame's run of stencil draws ends before this one: the GPU canvas
    // places that run's tile, so split samples are resolved first.
    bool resolveFirst = false;
};

// What one thread keeps while it draws a band, reused for every band it draws: the
// band's pixels as the GPU canvas's multisampled target holds them, and scratch for
// paths and clips. A pixel's four samples are kept apart only once draws have given
// them different colours; the band's end averages them into the pixel, as the
// target's resolve does.
struct RasterCanvas::Band {
    struct Crossing {
        float x;
        int direction;
    };
    // Per pixel, the samples inside a path as running differences along the row: one
    // byte per sample row, each 0 or 1 once summed.
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> edges;
    std::vector<Crossing> crossings;
    // The current clip's samples (4 bits) for each pixel of the band.
    std::vector<std::uint8_t> clipSamples;
    int clip = -1;

    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    int top = 0;
    std::size_t width = 0;
    static constexpr std::uint32_t merged = ~0u;
    struct Split {
        std::uint32_t at; // the pixel's index in the band, or `merged`
        std::array<std::uint8_t, 16> samples; // BGRA, by sample row
    };
    std::vector<Split> split;
    std::vector<std::uint32_t> splitAt; // per pixel of the band: 0, or 1 + its index in `split`
    std::uint32_t splitRows = 0;        // bit r: row top + r has split pixels

    void start(std::uint8_t* to, std::size_t rowBytes, int first, int columns) {
        pixels = to, stride = rowBytes, top = first, width = static_cast<std::size_t>(columns);
        clip = -1;
        if (splitAt.size() < width * bandRows) splitAt.assign(width * bandRows, 0);
    }

    std::uint8_t* row(int y) const { return pixels + static_cast<std::size_t>(y) * stride; }

    // Paints the samples `bits` of pixel (x, y) with `brush` at `coverage`.
    void paint(const Brush& brush, int x, int y, unsigned bits, float coverage) {
        // The common case: the whole pixel, in a row with no split pixel.
        if (bits == 0xF && !(splitRows >> (y - top) & 1)) brush.blend(row(y) + static_cast<std::size_t>(x) * 4, x, y, coverage);
        else paintSamples(brush, x, y, bits, coverage);
    }

    void paintSamples(const Brush& brush, int x, int y, unsigned bits, float coverage) {
        std::size_t at = static_cast<std::size_t>(y - top) * width + static_cast<std::size_t>(x);
        std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * 4;
        std::uint32_t index = splitAt[at];
        if (index == 0) {
            if (bits == 0xF) {
                brush.blend(p, x, y, coverage);
                return;
            }
            Split fresh{static_cast<std::uint32_t>(at), {}};
            for (int k = 0; k < 4; ++k) std::memcpy(fresh.samples.data() + 4 * k, p, 4);
            split.push_back(fresh);
            index = splitAt[at] = static_cast<std::uint32_t>(split.size());
            splitRows |= 1u << (y - top);
        }
        Split& s = split[index - 1];
        Float4 source = brush.sourceAt(x, y);
        for (int k = 0; k < 4; ++k)
            if (bits >> k & 1) brush.blendSource(s.samples.data() + 4 * k, source, coverage);
        // Samples painted alike (an opaque fill over them) are one colour again.
        if (bits == 0xF && std::memcmp(s.samples.data(), s.samples.data() + 4, 4) == 0 &&
            std::memcmp(s.samples.data(), s.samples.data() + 8, 8) == 0) {
            std::memcpy(p, s.samples.data(), 4);
            s.at = merged;
            splitAt[at] = 0;
        }
    }

    // Every sample of pixels [x0, x1) of row y at full coverage.
    void span(const Brush& brush, int x0, int x1, int y) {
        if (!(splitRows >> (y - top) & 1)) {
            brush.span(row(y), x0, x1, y);
            return;
        }
        const std::uint32_t* at = splitAt.data() + static_cast<std::size_t>(y - top) * width;
        int from = x0;
        for (int x = x0; x < x1; ++x) {
            if (at[x] == 0) continue;
            if (from < x) brush.span(row(y), from, x, y);
            paintSamples(brush, x, y, 0xF, 1.0f);
            from = x + 1;
        }
        if (from < x1) brush.span(row(y), from, x1, y);
    }

    // Averages split pixels into the band's pixels, halves rounded up as the target's
    // resolve rounds them.
    void resolve() {
        for (const Split& s : split) {
            if (s.at == merged) continue;
            std::uint8_t* p = row(top + static_cast<int>(s.at / width)) + static_cast<std::size_t>(s.at % width) * 4;
            const std::uint8_t* v = s.samples.data();
            for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>((v[c] + v[4 + c] + v[8 + c] + v[12 + c] + 2) >> 2);
            splitAt[s.at] = 0;
        }
        split.clear();
        splitRows = 0;
    }
};

namespace {

// The sample bits of a summed `counts` entry: bit k for sample row k.
unsigned sampleBits(std::uint32_t sum) { return (sum | sum >> 7 | sum >> 14 | sum >> 21) & 0xF; }

// Adds the outline's edges of a fan of triangles (start, last, next): the edge back to
// the start of one and out to the next one's `next` cancel when they chain, so only
// the outline's edges are kept; others cancel exactly too, as both ways round give the
// same crossings.
void appendOutline(const DisplayList::Vec2* f, size_t count, std::vector<RasterCanvas::Edge>& edges) {
    size_t n = count / 3;
    bool skipFirst = false;
    auto add = [&](const DisplayList::Vec2& a, const DisplayList::Vec2& b) {
        float ax = snapped(a[0]), ay = snapped(a[1]), bx = snapped(b[0]), by = snapped(b[1]);
        if (ay == by) return;
        int direction = 1;
        if (ay > by) std::swap(ax, bx), std::swap(ay, by), direction = -1;
        edges.push_back(RasterCanvas::Edge{ax, ay, by, (bx - ax) / (by - ay), direction});
    };
    for (size_t t = 0; t < n; ++t) {
        const DisplayList::Vec2* tri = f + 3 * t;
        bool chained = t + 1 < n && tri[3] == tri[0] && tri[4] == tri[2];
        if (!skipFirst) add(tri[0], tri[1]);
        add(tri[1], tri[2]);
        if (!chained) add(tri[2], tri[0]);
        skipFirst = chained;
    }
}

} // namespace

RasterCanvas::RasterCanvas(int width, int height, int threads) : width_(width), height_(height), workers_(threads) {
    for (int i = 0; i < workers_.threads(); ++i) {
        auto band = std::make_unique<Band>();
        band->counts.assign(static_cast<size_t>(std::max(width, 0)) + 2, 0);
        bands_.push_back(std::move(band));
    }
}

RasterCanvas::~RasterCanvas() = default;

namespace {

// Whether the CPU canvas draws `d` as the GPU canvas does.
bool drawable(const DisplayList::Draw& d, const std::vector<DisplayList::Vec2>& points) {
    auto validFan = [&](const DisplayList::Range& fan) { return !fan.empty() && fan.count() % 3 == 0 && fan.end <= points.size(); };
    if (d.texture || d.blur > 0 || d.backdrop || d.children || d.sourceRegion) return false;
    if (d.grade != Float4{1, 0, 0, 0}) return false;
    if (d.clip && (!validFan(d.clip->fan) || !coverRect(d.clip->cover, points))) return false;
    // Batches whose instances the CPU can read, with the transform's two rows.
    if (d.batch) return d.batch->contents() && d.batch->size() % 48 == 0 && d.uniforms.size() == 2;
    if (!validPaint(d.uniforms)) return false;
    return d.shape || (validFan(d.fan) && coverRect(d.cover, points));
}

} // namespace

bool RasterCanvas::draws(const DisplayList& list) {
    auto [first, clear] = list.opening();
    const auto& all = list.draws();
    return std::all_of(all.begin() + static_cast<std::ptrdiff_t>(first), all.end(),
                       [&](const DisplayList::Draw& d) { return drawable(d, list.points()); });
}

RasterCanvas::Outline RasterCanvas::outline(const DisplayList::Range& fan, const Rect& cover, bool evenOdd,
                                            const std::vector<DisplayList::Vec2>& points) {
    Outline o;
    o.evenOdd = evenOdd;
    o.edgeStart = static_cast<std::uint32_t>(edges_.size());
    appendOutline(points.data() + fan.start, fan.count(), edges_);
    o.edgeEnd = static_cast<std::uint32_t>(edges_.size());
    Rect area = cover.integral();
    double x0 = std::max(area.minX(), 0.0), y0 = std::max(area.minY(), 0.0);
    double x1 = std::min(area.maxX(), static_cast<double>(width_)), y1 = std::min(area.maxY(), static_cast<double>(height_));
    if (x1 > x0 && y1 > y0)
        o.x0 = static_cast<int>(x0), o.y0 = static_cast<int>(y0), o.x1 = static_cast<int>(x1), o.y1 = static_cast<int>(y1);
    return o;
}

bool RasterCanvas::prepareBatch(const DisplayList::Draw& d, Prepared& p) {
    const Float4& row0 = d.uniforms[0];
    const Float4& row1 = d.uniforms[1];
    float a = row0[0], c = row0[1], tx = row0[2], b = row1[0], dd = row1[1], ty = row1[2];
    float det = a * dd - c * b;
    float pixel = std::sqrt(std::abs(det));
    if (!(pixel > 0.0f) || !std::isfinite(pixel)) return false; // a flattened transform draws nothing
    float margin = 1.0f / pixel;
    p.isBatch = true;
    p.pixel = pixel;
    p.inverse[0] = dd / det, p.inverse[1] = -c / det, p.inverse[3] = -b / det, p.inverse[4] = a / det;
    p.inverse[2] = -(p.inverse[0] * tx + p.inverse[1] * ty), p.inverse[5] = -(p.inverse[3] * tx + p.inverse[4] * ty);
    p.instanceStart = static_cast<std::uint32_t>(instances_.size());
    size_t count = d.batch->size() / 48;
    const auto* data = reinterpret_cast<const float*>(d.batch->contents());
    for (size_t i = 0; i < count; ++i) {
        const float* g = data + 12 * i; // geometry, colour, params
        const float* params = g + 8;
        bool disc = params[2] > -1.5f && params[2] < -0.5f && g[2] > 0.0f;
        bool line = params[2] > -2.5f && params[2] < -1.5f && params[0] > 0.0f;
        if (!disc && !line) continue; // unknown kinds and empty shapes draw nothing
        Instance in{};
        in.disc = disc;
        in.colour = {g[4] * row0[3], g[5] * row0[3], g[6] * row0[3], g[7] * row0[3]};
        // The quad's corners, local.
        std::array<std::array<float, 2>, 4> corners;
        if (disc) {
            float soft = std::max(params[3], 0.0f);
            float reach = g[2] + margin + soft;
            in.origin[0] = g[0], in.origin[1] = g[1];
            in.size = g[2];
            in.edge = std::max(soft, 1.0f / pixel);
            corners = {{{g[0] - reach, g[1] - reach}, {g[0] + reach, g[1] - reach}, {g[0] - reach, g[1] + reach},
                        {g[0] + reach, g[1] + reach}}};
        } else {
            float ax = g[2] - g[0], ay = g[3] - g[1];
            float length = std::sqrt(ax * ax + ay * ay);
            float ux = length > 0.0f ? ax / length : 1.0f, uy = length > 0.0f ? ay / length : 0.0f;
            float half = params[0] + margin;
            in.origin[0] = g[0], in.origin[1] = g[1];
            in.along[0] = ux, in.along[1] = uy;
            in.length = length;
            in.size = params[0];
            int k = 0;
            for (float t : {-margin, length + margin})
                for (float side : {-half, half})
                    corners[static_cast<size_t>(k++)] = {g[0] + ux * t - uy * side, g[1] + uy * t + ux * side};
        }
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (const auto& q : corners) {
            float x = a * q[0] + c * q[1] + tx, y = b * q[0] + dd * q[1] + ty;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
        if (!(x1 > 0.0f) || !(y1 > 0.0f) || !(x0 < static_cast<float>(width_)) || !(y0 < static_cast<float>(height_)))
            continue;
        auto w = static_cast<float>(width_), h = static_cast<float>(height_);
        in.x0 = static_cast<int>(std::floor(std::max(x0, 0.0f))), in.y0 = static_cast<int>(std::floor(std::max(y0, 0.0f)));
        in.x1 = static_cast<int>(std::min(std::ceil(x1) + 1, w)), in.y1 = static_cast<int>(std::min(std::ceil(y1) + 1, h));
        instances_.push_back(in);
    }
    p.instanceEnd = static_cast<std::uint32_t>(instances_.size());
    return p.instanceEnd > p.instanceStart;
}

void RasterCanvas::prepare(const DisplayList& list, size_t first) {
    prepared_.clear();
    edges_.clear();
    instances_.clear();
    clips_.clear();
    clipMasks_.clear();
    const auto& points = list.points();
    bool single = MetalCanvas::drawsSingleSampled(list, first), inRun = false, resolve = false;
    for (size_t i = first; i < list.draws().size(); ++i) {
        const DisplayList::Draw& d = list.draws()[i];
        if (single) {
            bool direct = MetalCanvas::paintsDirectly(d);
            resolve = resolve || (direct && inRun);
            inRun = !direct;
        }
        if (!drawable(d, points)) continue; // left out rather than misread
        Prepared p;
        Rect area;
        if (d.batch) {
            if (!prepareBatch(d, p)) continue;
            area = Rect{0, 0, static_cast<double>(width_), static_cast<double>(height_)};
        } else if (d.shape) {
            // Pixels just outside the region have no sample inside the shape; one more
            // on each side is evaluated anyway and found empty.
            area = d.region.integral();
            area = Rect{area.x - 1, area.y - 1, area.width + 2, area.height + 2};
            p.isShape = true;
            p.shape.set(*d.shape);
            p.paint.set(d.uniforms, (*d.shape)[4], true);
        } else {
            area = *coverRect(d.cover, points);
            p.paint.set(d.uniforms, {}, false);
            p.outline = outline(d.fan, area, d.evenOdd, points);
            if (d.clip) p.outline.modulus = 0x7F;
        }
        p.paint.code = d.blend;
        double x0 = std::max(area.minX(), 0.0), y0 = std::max(area.minY(), 0.0);
        double x1 = std::min(area.maxX(), static_cast<double>(width_)), y1 = std::min(area.maxY(), static_cast<double>(height_));
        if (d.clip) {
            // A clip's samples are its path's by nonzero winding, within its cover.
            auto found = std::find(clipMasks_.begin(), clipMasks_.end(), *d.clip);
            if (found == clipMasks_.end()) {
                clipMasks_.push_back(*d.clip);
                clips_.push_back(outline(d.clip->fan, *coverRect(d.clip->cover, points), false, points));
                found = clipMasks_.end() - 1;
            }
            p.clip = static_cast<int>(found - clipMasks_.begin());
            const Outline& c = clips_[static_cast<size_t>(p.clip)];
            x0 = std::max<double>(x0, c.x0), y0 = std::max<double>(y0, c.y0);
            x1 = std::min<double>(x1, c.x1), y1 = std::min<double>(y1, c.y1);
        }
        if (!(x1 > x0) || !(y1 > y0)) continue;
        p.x0 = static_cast<int>(x0), p.y0 = static_cast<int>(y0), p.x1 = static_cast<int>(x1), p.y1 = static_cast<int>(y1);
        p.resolveFirst = std::exchange(resolve, false);
        prepared_.push_back(p);
    }
}

template <typename Visit>
void RasterCanvas::sampleRows(const Outline& o, int top, int bottom, Band& band, Visit&& visit) const {
    // Edges that reach into these rows' samples.
    band.edges.clear();
    float lo = static_cast<float>(top), hi = static_cast<float>(bottom);
    for (std::uint32_t e = o.edgeStart; e < o.edgeEnd; ++e)
        if (edges_[e].y1 > lo && edges_[e].y0 < hi) band.edges.push_back(e);
    if (band.edges.empty()) return;
    std::uint32_t* counts = band.counts.data(); // indexed by pixel x, from x0 to x1 inclusive
    for (int y = top; y < bottom; ++y) {
        bool any = false;
        for (int k = 0; k < 4; ++k) {
            float sy = static_cast<float>(y) + sampleY[k];
            band.crossings.clear();
            for (std::uint32_t e : band.edges) {
                const Edge& edge = edges_[e];
                if (sy < edge.y0 || sy >= edge.y1) continue;
                band.crossings.push_back({edge.x0 + (sy - edge.y0) * edge.slope, edge.direction});
            }
            if (band.crossings.empty()) continue;
            std::sort(band.crossings.begin(), band.crossings.end(),
                      [](const Band::Crossing& a, const Band::Crossing& b) { return a.x < b.x; });
            // Samples at or right of a crossing are past it.
            int winding = 0;
            float ox = sampleX[k];
            std::uint32_t bit = 1u << (8 * k);
            for (size_t c = 0; c + 1 < band.crossings.size(); ++c) {
                winding += band.crossings[c].direction;
                bool in = o.evenOdd ? (winding & 1) != 0 : (winding & o.modulus) != 0;
                if (!in) continue;
                float from = band.crossings[c].x - ox, to = band.crossings[c + 1].x - ox;
                if (std::isnan(from) || std::isnan(to)) continue; // vertices beyond float range
                int a = static_cast<int>(std::clamp(std::ceil(from), static_cast<float>(o.x0), static_cast<float>(o.x1)));
                int b = static_cast<int>(std::clamp(std::ceil(to), static_cast<float>(o.x0), static_cast<float>(o.x1)));
                if (a >= b) continue;
                counts[a] += bit;
                counts[b] -= bit;
                any = true;
            }
        }
        if (any) visit(y, counts);
    }
}

void RasterCanvas::drawBand(int index, int thread, std::uint8_t* pixels, std::size_t stride) {
    int top = index * bandRows, bottom = std::min(top + bandRows, height_);
    std::uint8_t* first = pixels + static_cast<size_t>(top) * stride;
    for (int x = 0; x < width_; ++x) std::memcpy(first + static_cast<size_t>(x) * 4, clear_.data(), 4);
    for (int y = top + 1; y < bottom; ++y)
        std::memcpy(pixels + static_cast<size_t>(y) * stride, first, static_cast<size_t>(width_) * 4);
    Band& band = *bands_[static_cast<size_t>(thread)];
    band.start(pixels, stride, top, width_);
    auto width = static_cast<size_t>(width_);
    for (const Prepared& p : prepared_) {
        if (p.resolveFirst) band.resolve();
        int y0 = std::max(p.y0, top), y1 = std::min(p.y1, bottom);
        if (y0 >= y1) continue;
        const std::uint8_t* clipSamples = nullptr;
        if (p.clip >= 0) {
            if (band.clip != p.clip) {
                band.clip = p.clip;
                band.clipSamples.assign(width * bandRows, 0);
                const Outline& c = clips_[static_cast<size_t>(p.clip)];
                int from = std::max(c.y0, top), to = std::min(c.y1, bottom);
                if (from < to)
                    sampleRows(c, from, to, band, [&](int y, std::uint32_t* counts) {
                        std::uint8_t* out = band.clipSamples.data() + static_cast<size_t>(y - top) * width;
                        std::uint32_t sum = 0;
                        for (int x = c.x0; x <= c.x1; ++x) {
                            sum += counts[x];
                            counts[x] = 0;
                            if (x < c.x1) out[x] = static_cast<std::uint8_t>(sampleBits(sum));
                        }
                    });
            }
            clipSamples = band.clipSamples.data();
        }
        if (p.isShape) {
            drawShape(p, y0, y1, band, clipSamples);
            continue;
        }
        if (p.isBatch) {
            drawBatch(p, y0, y1, band, clipSamples);
            continue;
        }
        const Outline& o = p.outline;
        sampleRows(o, y0, y1, band, [&](int y, std::uint32_t* counts) {
            const std::uint8_t* clipRow = clipSamples ? clipSamples + static_cast<size_t>(y - top) * width : nullptr;
            std::uint32_t sum = 0;
            int run = -1; // start of a run of fully covered pixels
            for (int x = o.x0; x <= o.x1; ++x) {
                sum += counts[x];
                counts[x] = 0;
                // Outside the draw's pixels (narrowed by its clip) the sums still run.
                unsigned bits = x >= p.x0 && x < p.x1 ? sampleBits(sum) : 0;
                if (clipRow && bits) bits &= clipRow[x];
                if (bits == 0xF) {
                    if (run < 0) run = x;
                    continue;
                }
                if (run >= 0) {
                    band.span(p.paint, run, x, y);
                    run = -1;
                }
                // The paint goes to the samples inside, each wholly.
                if (bits) band.paint(p.paint, x, y, bits, 1.0f);
            }
        });
    }
    band.resolve();
}

void RasterCanvas::drawShape(const Prepared& p, int top, int bottom, Band& band, const std::uint8_t* clipSamples) {
    const ShapeGeometry& s = p.shape;
    // Slack beyond the sample reach, so that rounding never moves a pixel whose samples
    // matter into the spans taken whole or left out.
    double g = s.g * 1.01 + 1e-3;
    double half = s.half;
    bool ellipse = s.kind > 1.5f;
    double minAxis = std::min(s.b[0], s.b[1]);
    double v[2] = {s.px[0], s.px[1]};
    for (int y = top; y < bottom; ++y) {
        double cy = y + 0.5;
        // The local point at the centre of pixel 0 of this row.
        double q[2] = {s.origin[0] + 0.5 * s.px[0] + cy * s.py[0], s.origin[1] + 0.5 * s.px[1] + cy * s.py[1]};
        float qx = static_cast<float>(q[0]), qy = static_cast<float>(q[1]);
        // Pixels whose samples may reach the shape, and those wholly inside a fill or
        // wholly in a stroke's hole.
        std::pair<double, double> reach, whole{1, 0};
        if (ellipse) {
            reach = ellipseSpan(q, v, s.b, 1 + (half + g) / minAxis + 1e-4);
            if (half <= 0) whole = ellipseSpan(q, v, s.b, 1 - g / minAxis - 1e-4);
            else whole = ellipseSpan(q, v, s.b, 1 - (half + g) / minAxis - 1e-4);
        } else {
            // Mitred corners reach out to the sharp box; round ones stay within the
            // outline grown by the stroke and the samples' reach.
            double e = half + g;
            reach = roundedSpan(q, v, s.b[0] + e, s.b[1] + e, s.kind > 0.5f ? 0.0 : s.rmin + e);
            double in = half <= 0 ? g : e; // inside the fill, or in the stroke's hole
            whole = roundedSpan(q, v, s.b[0] - in, s.b[1] - in, s.rmax - in);
        }
        // Bounds are clamped to the draw's pixels while still doubles: a shape far
        // larger than the target spans more pixels than an int counts.
        double from = std::max(std::floor(reach.first), static_cast<double>(p.x0));
        double to = std::min(std::ceil(reach.second) + 1, static_cast<double>(p.x1));
        if (!(from < to)) continue;
        int x0 = static_cast<int>(from), x1 = static_cast<int>(to);
        int w0 = x1, w1 = x1;
        if (whole.second >= whole.first) {
            w0 = static_cast<int>(std::clamp<double>(std::ceil(whole.first), x0, x1));
            w1 = static_cast<int>(std::clamp<double>(std::floor(whole.second) + 1, w0, x1));
        }
        const std::uint8_t* clipRow = clipSamples ? clipSamples + static_cast<size_t>(y - band.top) * band.width : nullptr;
        // The shape's colour goes to the samples of the clip, at its own coverage.
        auto paint = [&](int x, float c) {
            unsigned bits = clipRow ? clipRow[x] : 0xFu;
            if (c > 0.0f && bits) band.paint(p.paint, x, y, bits, c);
        };
        auto edge = [&](int a, int b) {
            for (int x = a; x < b; ++x) {
                float fx = static_cast<float>(x);
                paint(x, s.coverage(qx + fx * s.px[0], qy + fx * s.px[1]));
            }
        };
        edge(x0, w0);
        if (half <= 0) {
            if (clipRow)
                for (int x = w0; x < w1; ++x) paint(x, 1.0f);
            else
                band.span(p.paint, w0, w1, y);
        }
        edge(w1, x1);
    }
}

void RasterCanvas::drawBatch(const Prepared& p, int top, int bottom, Band& band, const std::uint8_t* clipSamples) const {
    const float* m = p.inverse;
    Brush brush;
    brush.code = p.paint.code;
    for (std::uint32_t i = p.instanceStart; i < p.instanceEnd; ++i) {
        const Instance& in = instances_[i];
        int y0 = std::max(in.y0, top), y1 = std::min(in.y1, bottom);
        if (y0 >= y1) continue;
        brush.setSolid(in.colour);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* clipRow = clipSamples ? clipSamples + static_cast<size_t>(y - band.top) * band.width : nullptr;
            float cy = static_cast<float>(y) + 0.5f;
            for (int x = in.x0; x < in.x1; ++x) {
                float cx = static_cast<float>(x) + 0.5f;
                float c = in.coverage(m[0] * cx + m[1] * cy + m[2], m[3] * cx + m[4] * cy + m[5], p.pixel);
                unsigned bits = clipRow ? clipRow[x] : 0xFu;
                if (c > 0.0f && bits) band.paint(brush, x, y, bits, c);
            }
        }
    }
}

void RasterCanvas::draw(const DisplayList& list, std::uint8_t* pixels, std::size_t stride) {
    auto [first, clear] = list.opening();
    clear_ = {static_cast<std::uint8_t>(quantised(clear[2])), static_cast<std::uint8_t>(quantised(clear[1])),
              static_cast<std::uint8_t>(quantised(clear[0])), static_cast<std::uint8_t>(quantised(clear[3]))};
    prepare(list, first);
    // Two words of captures stay within std::function's own storage: no allocation.
    struct Target {
        std::uint8_t* pixels;
        std::size_t stride;
    } target{pixels, stride};
    workers_.run((height_ + bandRows - 1) / bandRows,
                 [this, &target](int band, int thread) { drawBand(band, thread, target.pixels, target.stride); });
}

} // namespace velbo
