// Stroking, dashing and intersection of paths. Curves are flattened first; the
// pieces of a stroke (segment bands, joins, caps) are merged into clean polygons
// with Clipper, so the outline fills the same under either fill rule.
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
    void addCircle(Point c, double r, double tolerance) {
        int n = steps(2 * std::numbers::pi, r, tolerance);
        std::vector<Point> poly;
        poly.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            double a = 2 * std::numbers::pi * i / n;
            poly.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
        }
        add(std::move(poly));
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

Path unionOf(const PolygonSet& set) {
    if (set.empty()) return {};
    double scale = clipperScale(set.extent());
    ClipperLib::Clipper clipper;
    clipper.AddPaths(set.toClipper(scale), ClipperLib::ptSubject, true);
    ClipperLib::Paths solution;
    clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return fromClipper(solution, scale);
}

void addCap(PolygonSet& set, Point p, Point d, double hw, Path::LineCap cap, double tolerance) {
    if (cap == Path::LineCap::round) {
        set.addCircle(p, hw, tolerance);
    } else if (cap == Path::LineCap::square) {
        Point n = normal(d) * hw, e = d * hw;
        set.add({p - e + n, p + e + n, p + e - n, p - e - n});
    }
}

void addJoin(PolygonSet& set, Point v, Point d0, Point d1, double hw, Path::LineJoin join, double miterLimit,
             double tolerance) {
    double cross = d0.x * d1.y - d0.y * d1.x, dot = std::clamp(d0.x * d1.x + d0.y * d1.y, -1.0, 1.0);
    if (std::abs(cross) < 1e-12 && dot > 0) return;
    double side = cross > 0 ? -1 : 1; // the outer side of the turn
    Point n0 = normal(d0) * side, n1 = normal(d1) * side;
    Point a = v + n0 * hw, b = v + n1 * hw;
    double turn = std::acos(dot);
    if (join == Path::LineJoin::miter) {
        double ratio = 1 / std::cos(turn / 2); // miter length over line width
        if (ratio <= miterLimit && std::isfinite(ratio)) {
            Point m = unit(n0 + n1);
            set.add({v, a, v + m * (hw * ratio), b});
            return;
        }
    } else if (join == Path::LineJoin::round && hw * (1 - std::cos(turn / 2)) > tolerance) {
        int n = PolygonSet::steps(turn, hw, tolerance);
        // From n0 to n1 the short way round.
        double start = std::atan2(n0.y, n0.x);
        double delta = std::remainder(std::atan2(n1.y, n1.x) - start, 2 * std::numbers::pi);
        std::vector<Point> pie{v};
        for (int i = 0; i <= n; ++i) {
            double angle = start + delta * i / n;
            pie.push_back({v.x + hw * std::cos(angle), v.y + hw * std::sin(angle)});
        }
        set.add(std::move(pie));
        return;
    }
    set.add({v, a, b});
}

Path strokePolylines(const std::vector<Polyline>& lines, double width, Path::LineCap cap, Path::LineJoin join,
                     double miterLimit, double tolerance) {
    double hw = width / 2;
    if (!(hw > 0) || !std::isfinite(hw)) return {};
    PolygonSet set;
    for (const Polyline& line : lines) {
        const auto& pts = line.points;
        std::size_t n = pts.size();
        if (n == 1) {
            if (line.drawn && !line.closed) addCap(set, pts[0], line.direction, hw, cap, tolerance);
            continue;
        }
        std::size_t segments = line.closed ? n : n - 1;
        std::vector<Point> dirs(segments);
        for (std::size_t i = 0; i < segments; ++i) {
            Point a = pts[i], b = pts[(i + 1) % n];
            Point d = unit(b - a);
            dirs[i] = d;
            Point off = normal(d) * hw;
            set.add({a + off, b + off, b - off, a - off});
        }
        std::size_t firstJoin = line.closed ? 0 : 1, lastJoin = line.closed ? n : n - 1;
        for (std::size_t j = firstJoin; j < lastJoin; ++j) {
            Point d0 = dirs[(j + segments - 1) % segments], d1 = dirs[j % segments];
            addJoin(set, pts[j], d0, d1, hw, join, miterLimit, tolerance);
        }
        if (!line.closed) {
            addCap(set, pts[0], dirs.front() * -1, hw, cap, tolerance);
            addCap(set, pts[n - 1], dirs.back(), hw, cap, tolerance);
        }
    }
    return unionOf(set);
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
