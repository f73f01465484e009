// Stroking, dashing and intersection of paths. Curves are flattened first. A
// stroke becomes one outline polygon per open subpath (two for a closed one),
// all turned the same way, to be filled with the nonzero rule; intersections of
// clip paths go through Clipper.
#include "Path.hpp"

#include <polyclipping/clipper.hpp>

#include <numbers>

namespace velbo {

namespace {

struct Polyline {
    std::vector<Point> points;
    bool closed = false;
    bool drawn = false;   // had at least one drawing element
    Point direction{1, 0}; // used for the caps of a zero-length line
};

std::vector<Polyline> polylines(const Path& flat) {
    std::vector<Polyline> out;
    flat.forEach([&](Path::Verb verb, const Point* p) {
        switch (verb) {
        case Path::Verb::move: out.push_back({{p[0]}}); break;
        case Path::Verb::line:
            if (out.empty()) out.push_back({{p[0]}});
            out.back().drawn = true;
            if (!(out.back().points.back() == p[0])) out.back().points.push_back(p[0]);
            break;
        case Path::Verb::close:
            if (!out.empty()) out.back().closed = true;
            break;
        default: break; // a flattened path has no curves
        }
    });
    for (Polyline& line : out) {
        if (line.closed && line.points.size() > 1 && line.points.back() == line.points.front()) line.points.pop_back();
    }
    return out;
}

double automaticTolerance(const Rect& bounds, double width) {
    double extent = bounds.isNull() ? 0 : std::max(bounds.width, bounds.height);
    extent = std::max(extent, width);
    double tolerance = std::min(0.01, extent * 1e-4);
    return tolerance > 1e-9 ? tolerance : 1e-9;
}

Point unit(Point v) {
    double l = v.length();
    return l > 0 ? v * (1 / l) : Point{1, 0};
}

Point normal(Point d) { return {-d.y, d.x}; }

double signedArea(const std::vector<Point>& poly) {
    double area = 0;
    for (std::size_t i = 0, n = poly.size(); i < n; ++i) {
        const Point& a = poly[i];
        const Point& b = poly[(i + 1) % n];
        area += a.x * b.y - b.x * a.y;
    }
    return area / 2;
}

// Polygons in doubles, merged through Clipper's integer grid.
class PolygonSet {
public:
    // Pieces of a stroke are turned one way so that they add up under the nonzero
    // rule; the subpaths of a clip keep their own direction.
    void add(std::vector<Point> poly, bool orient = true) {
        if (poly.size() < 3) return;
        double area = signedArea(poly);
        if (!(std::abs(area) > 0)) return;
        if (orient && area < 0) std::reverse(poly.begin(), poly.end());
        for (const Point& p : poly) extent_ = std::max({extent_, std::abs(p.x), std::abs(p.y)});
        polys_.push_back(std::move(poly));
    }
    static int steps(double angle, double r, double tolerance) {
        double step = r > tolerance ? 2 * std::acos(1 - tolerance / r) : std::numbers::pi / 2;
        return std::clamp(static_cast<int>(std::ceil(std::abs(angle) / step)), 4, 4096);
    }
    bool empty() const { return polys_.empty(); }
    double extent() const { return extent_; }
    const std::vector<std::vector<Point>>& polygons() const { return polys_; }

    ClipperLib::Paths toClipper(double scale) const {
        ClipperLib::Paths out;
        out.reserve(polys_.size());
        for (const auto& poly : polys_) {
            ClipperLib::Path path;
            path.reserve(poly.size());
            for (const Point& p : poly)
                path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * scale)),
                                static_cast<ClipperLib::cInt>(std::llround(p.y * scale))});
            out.push_back(std::move(path));
        }
        return out;
    }

private:
    std::vector<std::vector<Point>> polys_;
    double extent_ = 0;
};

// Scale onto Clipper's fast 62-bit-safe range.
double clipperScale(double extent) { return extent > 0 && std::isfinite(extent) ? 1.0e9 / extent : 1.0; }

Path fromClipper(const ClipperLib::Paths& paths, double scale) {
    Path out;
    for (const auto& poly : paths) {
        if (poly.size() < 3) continue;
        out.moveTo({poly[0].X / scale, poly[0].Y / scale});
        for (std::size_t i = 1; i < poly.size(); ++i) out.lineTo({poly[i].X / scale, poly[i].Y / scale});
        out.close();
    }
    return out;
}

// Points of the arc about `c` with radius r from direction `from` to `to`,
// turning by `sweep` radians (signed), both ends excluded.
void appendArc(std::vector<Point>& out, Point c, double r, Point from, double sweep, double tolerance) {
    int n = PolygonSet::steps(sweep, r, tolerance);
    double start = std::atan2(from.y, from.x);
    for (int i = 1; i < n; ++i) {
        double a = start + sweep * i / n;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
}

struct Stroker {
    double hw;
    Path::LineCap cap;
    Path::LineJoin join;
    double miterLimit;
    double tolerance;

    // One side of the outline: the offset by +normal along `pts` forwards, with
    // joins; the outer side of a turn gets the join, the inner side pivots on the
    // vertex so that the fill stays whole under the nonzero rule.
    void side(std::vector<Point>& out, const std::vector<Point>& pts, const std::vector<Point>& dirs, bool closed) const {
        std::size_t segments = dirs.size();
        for (std::size_t i = 0; i < segments; ++i) {
            Point a = pts[i], n = normal(dirs[i]) * hw;
            if (i > 0 || closed) {
                Point d0 = dirs[(i + segments - 1) % segments], d1 = dirs[i];
                joinAt(out, a, d0, d1);
            } else {
                out.push_back(a + n);
            }
            out.push_back(pts[(i + 1) % pts.size()] + n);
        }
    }

    void joinAt(std::vector<Point>& out, Point v, Point d0, Point d1) const {
        Point n0 = normal(d0) * hw, n1 = normal(d1) * hw;
        double cross = d0.x * d1.y - d0.y * d1.x, dot = std::clamp(d0.x * d1.x + d0.y * d1.y, -1.0, 1.0);
        if (std::abs(cross) < 1e-12 && dot > 0) {
            out.push_back(v + n1);
            return;
        }
        double turn = std::acos(dot);
        if (cross > 0) { // this side is the inside of the turn
            // Where the two offsets overlap by more than the tolerance, pivot on
            // the vertex; a smaller overlap cannot be seen.
            if (hw * std::tan(std::min(turn, 3.0) / 2) > tolerance) out.push_back(v);
            out.push_back(v + n1);
            return;
        }
        if (join == Path::LineJoin::miter) {
            double ratio = 1 / std::cos(turn / 2);
            if (ratio <= miterLimit && std::isfinite(ratio)) {
                out.push_back(v + unit(n0 + n1) * (hw * ratio));
                out.push_back(v + n1);
                return;
            }
        } else if (join == Path::LineJoin::round && hw * (1 - std::cos(turn / 2)) > tolerance) {
            appendArc(out, v, hw, n0, -turn, tolerance);
        }
        out.push_back(v + n1);
    }

    // From p + n (already in `out`) round the end to p − n, facing `d`.
    void capAt(std::vector<Point>& out, Point p, Point d) const {
        Point n = normal(d) * hw;
        if (cap == Path::LineCap::square) {
            out.push_back(p + n + d * hw);
            out.push_back(p - n + d * hw);
        } else if (cap == Path::LineCap::round) {
            appendArc(out, p, hw, n, -std::numbers::pi, tolerance);
        }
        out.push_back(p - n);
    }
};

Path strokePolylines(const std::vector<Polyline>& lines, double width, Path::LineCap cap, Path::LineJoin join,
                     double miterLimit, double tolerance) {
    double hw = width / 2;
    if (!(hw > 0) || !std::isfinite(hw)) return {};
    Stroker stroker{hw, cap, join, miterLimit, tolerance};
    Path out;
    // Every piece is turned the same way, so that crossing strokes add up rather
    // than cancel under the nonzero rule.
    std::size_t total = 0;
    for (const Polyline& line : lines) total += line.points.size();
    out.reserve(total * 3 + 16);
    auto emit = [&](std::vector<Point> poly, bool positive) {
        if (poly.size() < 3) return;
        if ((signedArea(poly) >= 0) != positive) std::reverse(poly.begin(), poly.end());
        out.addPolygon(poly);
    };
    for (const Polyline& line : lines) {
        const auto& pts = line.points;
        std::size_t n = pts.size();
        if (n == 1) {
            if (!line.drawn || line.closed || cap == Path::LineCap::butt) continue;
            std::vector<Point> dot;
            Point p = pts[0], d = line.direction, back = d * -1;
            dot.push_back(p - normal(back) * hw); // = p + normal(d)·hw
            stroker.capAt(dot, p, d);
            stroker.capAt(dot, p, back);
            emit(std::move(dot), true);
            continue;
        }
        std::size_t segments = line.closed ? n : n - 1;
        std::vector<Point> dirs(segments);
        for (std::size_t i = 0; i < segments; ++i) dirs[i] = unit(pts[(i + 1) % n] - pts[i]);
        std::vector<Point> reversed(pts.rbegin(), pts.rend()), backDirs(segments);
        if (line.closed) {
            // Reversed loop: segment i runs from reversed[i] to reversed[i + 1].
            for (std::size_t i = 0; i < segments; ++i) backDirs[i] = unit(reversed[(i + 1) % n] - reversed[i]);
        } else {
            for (std::size_t i = 0; i < segments; ++i) backDirs[i] = dirs[segments - 1 - i] * -1;
        }
        if (line.closed) {
            std::vector<Point> left, right;
            stroker.side(left, pts, dirs, true);
            stroker.side(right, reversed, backDirs, true);
            bool leftOuter = std::abs(signedArea(left)) >= std::abs(signedArea(right));
            emit(std::move(left), leftOuter);
            emit(std::move(right), !leftOuter);
        } else {
            std::vector<Point> outline;
            stroker.side(outline, pts, dirs, false);
            stroker.capAt(outline, pts[n - 1], dirs.back());
            std::vector<Point> back;
            stroker.side(back, reversed, backDirs, false);
            // `back` starts at the end's p − n, which capAt has just added.
            outline.insert(outline.end(), back.begin() + 1, back.end());
            stroker.capAt(outline, pts[0], backDirs.back());
            outline.pop_back(); // the start point closes the loop
            emit(std::move(outline), true);
        }
    }
    return out;
}

std::vector<Polyline> dashPolylines(const std::vector<Polyline>& lines, std::span<const double> lengths,
                                    double phase) {
    std::vector<Polyline> out;
    double total = 0;
    for (double l : lengths) total += l;
    if (!(total > 0) || !std::isfinite(total)) return lines;
    std::size_t k = lengths.size();
    for (const Polyline& line : lines) {
        if (!line.drawn) continue;
        // Every subpath starts the pattern anew at the phase.
        double p = std::fmod(phase, total);
        if (p < 0) p += total;
        std::size_t index = 0;
        while (p >= lengths[index] && p > 0) {
            p -= lengths[index];
            index = (index + 1) % k;
        }
        double remaining = lengths[index] - p;
        bool inDash = false;
        const auto& pts = line.points;
        std::size_t n = pts.size();
        std::size_t segments = line.closed ? n : n - 1;
        if (n == 1) {
            if (index % 2 == 0) out.push_back({{pts[0]}, false, true, line.direction});
            continue;
        }
        for (std::size_t i = 0; i < segments; ++i) {
            Point a = pts[i], b = pts[(i + 1) % n];
            double len = (b - a).length();
            Point d = unit(b - a);
            double pos = 0;
            for (;;) {
                bool on = index % 2 == 0;
                if (on && !inDash) {
                    out.push_back({{a + d * pos}, false, true, d});
                    inDash = true;
                }
                double step = std::min(remaining, len - pos);
                pos += step;
                remaining -= step;
                if (on && step > 0) out.back().points.push_back(a + d * pos);
                if (remaining > 0) break; // this segment is used up
                inDash = false;
                index = (index + 1) % k;
                remaining = lengths[index];
                if (pos >= len && remaining > 0) break;
            }
        }
    }
    return out;
}

Path pathOf(const std::vector<Polyline>& lines) {
    Path out;
    for (const Polyline& line : lines) {
        out.moveTo(line.points.front());
        if (line.points.size() == 1 && line.drawn) out.lineTo(line.points.front());
        for (std::size_t i = 1; i < line.points.size(); ++i) out.lineTo(line.points[i]);
        if (line.closed) out.close();
    }
    return out;
}

} // namespace

Path Path::dashed(std::span<const double> lengths, double phase, double tolerance) const {
    if (tolerance <= 0) tolerance = automaticTolerance(controlBoundingBox(), 0);
    return pathOf(dashPolylines(polylines(flattened(tolerance)), lengths, phase));
}

Path Path::stroked(double width, LineCap cap, LineJoin join, double miterLimit, double tolerance) const {
    if (tolerance <= 0) tolerance = automaticTolerance(controlBoundingBox(), width);
    return strokePolylines(polylines(flattened(tolerance)), width, cap, join, miterLimit, tolerance);
}

Path Path::outlined(double width, std::optional<std::string_view> cap, std::optional<std::string_view> join,
                    std::optional<double> miter, const std::optional<std::vector<double>>& dash,
                    std::optional<double> offset, double tolerance) const {
    if (tolerance <= 0) tolerance = automaticTolerance(controlBoundingBox(), width);
    std::vector<Polyline> lines = polylines(flattened(tolerance));
    if (dash && std::any_of(dash->begin(), dash->end(), [](double l) { return l > 0; })) {
        std::vector<double> lengths;
        for (double l : *dash) lengths.push_back(l > 0 ? l : 0);
        lines = dashPolylines(lines, lengths, offset.value_or(0));
    }
    return strokePolylines(lines, width, lineCap(cap), lineJoin(join), miter.value_or(10), tolerance);
}

Path Path::intersection(const Path& other, double tolerance) const {
    PolygonSet mine, theirs;
    auto collect = [&](const Path& path, PolygonSet& set) {
        for (const Polyline& line : polylines(path.flattened(tolerance))) set.add(line.points, false);
    };
    collect(*this, mine);
    collect(other, theirs);
    if (mine.empty() || theirs.empty()) return {};
    double scale = clipperScale(std::max(mine.extent(), theirs.extent()));
    ClipperLib::Clipper clipper;
    clipper.AddPaths(mine.toClipper(scale), ClipperLib::ptSubject, true);
    clipper.AddPaths(theirs.toClipper(scale), ClipperLib::ptClip, true);
    ClipperLib::Paths solution;
    clipper.Execute(ClipperLib::ctIntersection, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return fromClipper(solution, scale);
}

} // namespace velbo
