// Stroking, dashing and intersection of paths. Curves are flattened first, keeping
// their exact end tangents. A stroke is the union of one quad per segment, one join
// piece per vertex (on the outer side of the turn) and the caps; it is built as one
// outline polygon per open subpath (two for a closed one) that adds up to exactly
// those pieces, all turned the same way, to be filled with the nonzero rule. Where
// so many pieces pile up that the count could overflow the renderer's winding
// counter, the outline is merged through Clipper; so are the subpaths of clip paths.
#include "Path.hpp"

#include "Curves.hpp"
#include "OverlapDepth.hpp"
#include "SegmentBudget.hpp"

#include <polyclipping/clipper.hpp>

#include <functional>
#include <numbers>

namespace velbo {

namespace {

// The renderer counts windings in 7 bits: an outline whose pieces may overlap more
// often than this is merged first.
constexpr std::size_t maxOverlap = 127;
constexpr double maxDashes = 1e6;

Point unit(Point v) {
    double l = v.length();
    return l > 0 ? v * (1 / l) : Point{1, 0};
}

Point normal(Point d) { return {-d.y, d.x}; }

double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

// A flattened subpath. Segment i runs from points[i] to points[i + 1] (the last one
// of a closed subpath back to points[0]) in direction dirs[i]; a segment may have no
// length, when it only carries a curve's end tangent. The join at points[i] is
// round whatever the style when smooth[i] is set: it lies inside a curve.
struct Polyline {
    std::vector<Point> points;
    std::vector<Point> dirs;
    std::vector<std::uint8_t> smooth;
    bool closed = false;
    bool drawn = false;    // had at least one drawing element
    Point direction{1, 0}; // the caps of a subpath without length face this way

    explicit Polyline(Point start, Point facing = {1, 0}) : points{start}, smooth{0}, direction(facing) {}
    std::size_t segments() const { return dirs.size(); }
    // Appends a segment to q facing d; `smoothStart` makes the join where it starts round.
    void extend(Point q, Point d, bool smoothStart) {
        smooth.back() = smoothStart;
        dirs.push_back(d);
        points.push_back(q);
        smooth.push_back(0);
    }
    bool hasLength() const {
        for (std::size_t i = 1; i < points.size(); ++i)
            if (!(points[i] == points[i - 1])) return true;
        return false;
    }
};

// The unit tangent at the start of a curve through `c` (count points after the start
// `a`), towards the first control point farther from the start than `near`: a control
// point closer than the flattening can show makes a hook nobody sees, so it does not
// turn the cap or the join. None when the curve has no extent at all.
std::optional<Point> startTangent(Point a, const Point* c, int count, double near) {
    for (double reach : {near, 0.0})
        for (int i = 0; i < count; ++i)
            if ((c[i] - a).length() > reach) return unit(c[i] - a);
    return std::nullopt;
}

std::optional<Point> endTangent(Point a, const Point* c, int count, double near) {
    Point end = c[count - 1];
    for (double reach : {near, 0.0})
        for (int i = count - 2; i >= -1; --i) {
            Point q = i < 0 ? a : c[i];
            if ((end - q).length() > reach) return unit(end - q);
        }
    return std::nullopt;
}

// How many times to halve the chord at a curve's end so that it leaves the end
// within `tolerance` of the end tangent's direction at half width hw: the chord's
// far side reaches past a butt cap or a sharp join by hw times the angle between them.
int endHalvings(Point end, Point tangent, const std::function<Point(double)>& toward, double hw, double tolerance) {
    int k = 0;
    for (; k < 20; ++k) {
        Point chord = unit(toward(std::ldexp(1.0, -k)) - end);
        if (chord.x * tangent.x + chord.y * tangent.y > 0 && hw * std::abs(cross(tangent, chord)) <= tolerance) break;
    }
    return k;
}

// What a stroke needs of curve ends where a join or cap is not round: their exact
// tangents, and chords near them that keep within the tolerance at half width hw.
// Round joins and caps need neither: they follow the flattened curve by themselves.
struct CurveEnds {
    double hw = 0;
    bool sharpJoins = false;
    bool sharpCaps = false;
};

std::vector<Polyline> polylines(const Path& path, double tolerance, CurveEnds ends = {}) {
    SegmentBudget budget;
    std::vector<Polyline> out;
    auto lineTo = [&](Point q, bool smoothStart) {
        Polyline& line = out.back();
        line.drawn = true;
        if (line.points.back() == q) return false;
        line.extend(q, unit(q - line.points.back()), smoothStart);
        return true;
    };
    auto tangent = [&](Point d, bool smoothStart) {
        Polyline& line = out.back();
        if (line.dirs.empty() && !line.hasLength()) line.direction = d;
        line.extend(line.points.back(), d, smoothStart);
    };
    Point last{};
    SegmentBudget::Pieces pieces(path.pieces());
    path.forEach([&](Path::Verb verb, const Point* p) {
        if (pieces.next()) budget.nextPath();
        if (out.empty() && verb != Path::Verb::move) out.emplace_back(last);
        switch (verb) {
        case Path::Verb::move: out.emplace_back(p[0]); break;
        case Path::Verb::line: lineTo(p[0], false); break;
        case Path::Verb::quad:
        case Path::Verb::cubic: {
            int count = Path::pointCount(verb);
            auto t0 = startTangent(last, p, count, tolerance), t1 = endTangent(last, p, count, tolerance);
            Polyline& line = out.back();
            bool first = line.dirs.empty();
            line.drawn = true;
            if (!t0 || !t1) break; // a curve that stays on one point
            // Sharp joins and caps use the exact end tangents; the short turns between
            // them and the chords are round, as on the curve itself.
            // (The start of a subpath is a cap, or a join once the subpath closes.)
            bool sharpStart = ends.hw > 0 && (ends.sharpJoins || (first && ends.sharpCaps));
            bool sharpEnd = ends.hw > 0 && (ends.sharpCaps || ends.sharpJoins);
            if (sharpStart) tangent(*t0, false);
            int n = verb == Path::Verb::quad ? curves::quadSegments(last, p[0], p[1], tolerance)
                                             : curves::cubicSegments(last, p[0], p[1], p[2], tolerance);
            Point a = last;
            auto at = [&](double t) {
                return verb == Path::Verb::quad ? curves::quadAt(a, p[0], p[1], t) : curves::cubicAt(a, p[0], p[1], p[2], t);
            };
            int head = sharpStart ? endHalvings(a, *t0, [&](double f) { return at(f / n); }, ends.hw, tolerance) : 0;
            int tail = sharpEnd ? endHalvings(p[count - 1], *t1 * -1, [&](double f) { return at(1 - f / n); }, ends.hw, tolerance) : 0;
            budget.spend(n + head + tail);
            // Round from the second point of the curve on (from the first after a tangent).
            bool smooth = sharpStart;
            auto chord = [&](Point q) { smooth = lineTo(q, smooth) || smooth; };
            for (int j = head; j >= 1; --j) chord(at(std::ldexp(1.0 / n, -j)));
            for (int i = 1; i < n; ++i) chord(at(double(i) / n));
            for (int j = 1; j <= tail; ++j) chord(at(1 - std::ldexp(1.0 / n, -j)));
            chord(p[count - 1]);
            if (sharpEnd) tangent(*t1, true);
            break;
        }
        case Path::Verb::close: {
            Polyline& line = out.back();
            line.closed = true;
            line.drawn = true;
            if (line.points.size() > 1 && line.points.back() == line.points.front()) {
                // The last segment already ends at the start: it becomes the closing one.
                line.points.pop_back();
                line.smooth.pop_back();
            } else if (line.points.size() > 1) {
                line.dirs.push_back(unit(line.points.front() - line.points.back()));
            }
            break;
        }
        }
        if (verb == Path::Verb::close) last = out.back().points.front();
        else last = p[Path::pointCount(verb) - 1];
    });
    // A subpath without length keeps one point: caps make a dot of it.
    for (Polyline& line : out) {
        if (line.points.size() > 1 && !line.hasLength()) {
            Polyline dot(line.points.front(), line.direction);
            dot.drawn = line.drawn;
            dot.closed = line.closed;
            line = std::move(dot);
        }
    }
    return out;
}

// A hundredth of a pixel at `scale` pixels per unit, finer for small paths.
double automaticTolerance(const Rect& bounds, double width, double scale = 1) {
    double extent = bounds.isNull() ? 0 : std::max(bounds.width, bounds.height);
    extent = std::max(extent, width);
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    double tolerance = std::min(0.01 / scale, extent * 1e-4);
    return tolerance > 1e-9 ? tolerance : 1e-9;
}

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
    void add(std::vector<Point> poly) {
        if (poly.size() < 3) return;
        if (!(std::abs(signedArea(poly)) > 0)) return;
        for (const Point& p : poly) extent_ = std::max({extent_, std::abs(p.x), std::abs(p.y)});
        polys_.push_back(std::move(poly));
    }
    bool empty() const { return polys_.empty(); }
    double extent() const { return extent_; }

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

int arcSteps(double angle, double r, double tolerance) {
    double step = r > tolerance ? 2 * std::acos(1 - tolerance / r) : std::numbers::pi / 2;
    return std::clamp(static_cast<int>(std::ceil(std::abs(angle) / step)), 4, 4096);
}

// Points of the arc about `c` with radius r from direction `from`, turning by
// `sweep` radians (signed), both ends excluded.
void appendArc(std::vector<Point>& out, Point c, double r, Point from, double sweep, double tolerance) {
    int n = arcSteps(sweep, r, tolerance);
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

    // One side of the outline: the offset by +normal along the segments, with joins;
    // the outer side of a turn gets the join, the inner side pivots on the vertex.
    void side(std::vector<Point>& out, const std::vector<Point>& pts, const std::vector<Point>& dirs,
              const std::vector<std::uint8_t>& smooth, bool closed) const {
        std::size_t segments = dirs.size();
        for (std::size_t i = 0; i < segments; ++i) {
            Point a = pts[i], n = normal(dirs[i]) * hw;
            if (i > 0 || closed) joinAt(out, a, dirs[(i + segments - 1) % segments], dirs[i], smooth[i]);
            else out.push_back(a + n);
            Point b = pts[(i + 1) % pts.size()] + n;
            if (!(out.back() == b)) out.push_back(b);
        }
    }

    void joinAt(std::vector<Point>& out, Point v, Point d0, Point d1, bool smooth) const {
        Point n0 = normal(d0) * hw, n1 = normal(d1) * hw;
        double turnSine = cross(d0, d1), dot = std::clamp(d0.x * d1.x + d0.y * d1.y, -1.0, 1.0);
        if (std::abs(turnSine) < 1e-12 && dot > 0) {
            out.push_back(v + n1);
            return;
        }
        double turn = std::acos(dot);
        if (turnSine > 0) { // this side is the inside of the turn
            // Where the two offsets overlap by more than the tolerance, pivot on
            // the vertex; a smaller overlap cannot be seen.
            if (hw * std::tan(std::min(turn, 3.0) / 2) > tolerance) out.push_back(v);
            out.push_back(v + n1);
            return;
        }
        Path::LineJoin style = smooth ? Path::LineJoin::round : join;
        if (style == Path::LineJoin::miter) {
            double ratio = 1 / std::cos(turn / 2);
            if (ratio <= miterLimit && std::isfinite(ratio)) {
                out.push_back(v + unit(n0 + n1) * (hw * ratio));
                out.push_back(v + n1);
                return;
            }
        } else if (style == Path::LineJoin::round && hw * (1 - std::cos(turn / 2)) > tolerance) {
            appendArc(out, v, hw, n0, -turn, tolerance);
        }
        out.push_back(v + n1);
    }

    // How far the join at v reaches from it, in half widths.
    double joinReach(Point d0, Point d1, bool smooth) const {
        if (smooth || join != Path::LineJoin::miter) return 1;
        double dot = std::clamp(d0.x * d1.x + d0.y * d1.y, -1.0, 1.0);
        double ratio = 1 / std::cos(std::acos(dot) / 2);
        return ratio <= miterLimit && std::isfinite(ratio) ? std::max(ratio, 1.0) : 1;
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

// The same subpath walked backwards: the other side of the stroke is the left side of it.
Polyline reversed(const Polyline& line) {
    Polyline back(line.points.back());
    std::size_t n = line.points.size(), segments = line.segments();
    back.points.assign(line.points.rbegin(), line.points.rend());
    back.smooth.assign(line.smooth.rbegin(), line.smooth.rend());
    back.dirs.resize(segments);
    // Backward segment k undoes forward segment n − 2 − k; when closed, modulo n, so
    // that backward segment n − 1 undoes the closing one.
    for (std::size_t k = 0; k < segments; ++k)
        back.dirs[k] = line.dirs[line.closed ? (2 * n - 2 - k) % n : n - 2 - k] * -1;
    back.closed = line.closed;
    return back;
}

// Bounds of the pieces the outline of `line` adds up: segment i's quad with the join
// at its end (or its caps); pieces in one box never overlap each other.
void pieceBoxes(std::vector<Box>& boxes, const Polyline& line, const Stroker& stroker) {
    double hw = stroker.hw, capReach = stroker.cap == Path::LineCap::square ? std::numbers::sqrt2 : 1;
    std::size_t n = line.points.size(), segments = line.segments();
    if (segments == 0) {
        Point p = line.points[0];
        boxes.push_back({p.x - hw * capReach, p.y - hw * capReach, p.x + hw * capReach, p.y + hw * capReach});
        return;
    }
    for (std::size_t i = 0; i < segments; ++i) {
        Point a = line.points[i], b = line.points[(i + 1) % n], nn = normal(line.dirs[i]) * hw;
        Box box{std::min({a.x + nn.x, a.x - nn.x, b.x + nn.x, b.x - nn.x}),
                std::min({a.y + nn.y, a.y - nn.y, b.y + nn.y, b.y - nn.y}),
                std::max({a.x + nn.x, a.x - nn.x, b.x + nn.x, b.x - nn.x}),
                std::max({a.y + nn.y, a.y - nn.y, b.y + nn.y, b.y - nn.y})};
        auto around = [&](Point p, double reach) {
            double r = hw * reach;
            box = {std::min(box.x0, p.x - r), std::min(box.y0, p.y - r), std::max(box.x1, p.x + r), std::max(box.y1, p.y + r)};
        };
        bool last = i + 1 == segments;
        if (!last || line.closed) {
            std::size_t next = (i + 1) % segments;
            around(b, stroker.joinReach(line.dirs[i], line.dirs[next], line.smooth[(i + 1) % n]));
        } else {
            around(b, capReach);
        }
        if (i == 0 && !line.closed) around(a, capReach);
        boxes.push_back(box);
    }
}

// The outline of an open subpath, `back` being it reversed: one side, the end's cap,
// the other side, the start's cap.
std::vector<Point> openOutline(const Polyline& line, const Polyline& back, const Stroker& startCap,
                               const Stroker& endCap) {
    const auto& pts = line.points;
    std::vector<Point> outline;
    endCap.side(outline, pts, line.dirs, line.smooth, false);
    endCap.capAt(outline, pts.back(), line.dirs.back());
    std::vector<Point> other;
    endCap.side(other, back.points, back.dirs, back.smooth, false);
    // `other` starts at the end's p − n, which capAt has just added.
    outline.insert(outline.end(), other.begin() + 1, other.end());
    startCap.capAt(outline, pts[0], back.dirs.back());
    outline.pop_back(); // the start point closes the loop
    return outline;
}

// Clipper's sweep slows down with the square of the edges it holds at once, which
// one long outline makes many: an outline of more points than this is merged in
// pieces of `mergeChunk` segments.
constexpr std::size_t wholeMergePoints = 4096;
constexpr std::size_t mergeChunk = 32;

struct MergedPiece {
    ClipperLib::Paths paths;
    Box box;
};

MergedPiece unionOf(const ClipperLib::Paths& paths) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    MergedPiece piece;
    ClipperLib::IntRect r = clipper.GetBounds();
    clipper.Execute(ClipperLib::ctUnion, piece.paths, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    piece.box = {static_cast<double>(r.left), static_cast<double>(r.top), static_cast<double>(r.right),
                 static_cast<double>(r.bottom)};
    return piece;
}

// The stroke of `lines` as pieces of a few segments each (every piece holds the join at
// its end, internal ends are butt), each merged on its own; neighbouring pieces are
// then merged in pairs until no point lies in more pieces than the renderer counts.
// Each merged piece winds once, so that depth is the winding.
Path merged(const std::vector<Polyline>& lines, const Stroker& stroker, double scale) {
    Stroker butt = stroker;
    butt.cap = Path::LineCap::butt;
    std::vector<MergedPiece> pieces;
    auto add = [&](std::vector<Point> loop) {
        PolygonSet set;
        if (signedArea(loop) < 0) std::reverse(loop.begin(), loop.end());
        set.add(std::move(loop));
        if (!set.empty()) pieces.push_back(unionOf(set.toClipper(scale)));
    };
    for (const Polyline& line : lines) {
        std::size_t n = line.points.size();
        if (n == 1) {
            if (!line.drawn || stroker.cap == Path::LineCap::butt) continue;
            std::vector<Point> dot;
            Point p = line.points[0], d = line.direction, back = d * -1;
            dot.push_back(p - normal(back) * stroker.hw);
            stroker.capAt(dot, p, d);
            stroker.capAt(dot, p, back);
            add(std::move(dot));
            continue;
        }
        // A closed subpath runs on over its first segment, for the join where it closes.
        Polyline open = line;
        open.closed = false;
        if (line.closed) {
            open.points.push_back(line.points[0]);
            open.points.push_back(line.points[1 % n]);
            open.smooth.push_back(line.smooth[0]);
            open.smooth.push_back(line.smooth[1 % n]);
            open.dirs.push_back(line.dirs[0]);
        }
        std::size_t segments = open.segments();
        for (std::size_t a = 0; a < segments; a += mergeChunk) {
            std::size_t b = std::min(a + mergeChunk + 1, segments); // one segment more, for the join
            Polyline chunk(open.points[a]);
            chunk.points.assign(open.points.begin() + static_cast<std::ptrdiff_t>(a),
                                open.points.begin() + static_cast<std::ptrdiff_t>(b + 1));
            chunk.smooth.assign(open.smooth.begin() + static_cast<std::ptrdiff_t>(a),
                                open.smooth.begin() + static_cast<std::ptrdiff_t>(b + 1));
            chunk.dirs.assign(open.dirs.begin() + static_cast<std::ptrdiff_t>(a),
                              open.dirs.begin() + static_cast<std::ptrdiff_t>(b));
            bool first = a == 0 && !line.closed, last = b == segments && !line.closed;
            add(openOutline(chunk, reversed(chunk), first ? stroker : butt, last ? stroker : butt));
        }
    }
    for (;;) {
        std::vector<Box> boxes;
        boxes.reserve(pieces.size());
        for (const MergedPiece& piece : pieces) boxes.push_back(piece.box);
        if (pieces.size() <= 1 || !overlapsDeeperThan(boxes, maxOverlap)) break;
        std::vector<MergedPiece> pairs;
        for (std::size_t i = 0; i < pieces.size(); i += 2) {
            if (i + 1 == pieces.size()) {
                pairs.push_back(std::move(pieces[i]));
                continue;
            }
            ClipperLib::Paths both = std::move(pieces[i].paths);
            both.insert(both.end(), pieces[i + 1].paths.begin(), pieces[i + 1].paths.end());
            pairs.push_back(unionOf(both));
        }
        pieces = std::move(pairs);
    }
    ClipperLib::Paths all;
    for (MergedPiece& piece : pieces) all.insert(all.end(), piece.paths.begin(), piece.paths.end());
    return fromClipper(all, scale);
}

Path strokePolylines(const std::vector<Polyline>& lines, double width, Path::LineCap cap, Path::LineJoin join,
                     double miterLimit, double tolerance) {
    double hw = width / 2;
    if (!(hw > 0) || !std::isfinite(hw)) return {};
    Stroker stroker{hw, cap, join, miterLimit, tolerance};
    // Every outline is turned the same way, so that crossing strokes add up rather
    // than cancel under the nonzero rule.
    std::vector<std::vector<Point>> loops;
    std::vector<Box> boxes;
    auto emit = [&](std::vector<Point> poly, bool reverse) {
        if (poly.size() < 3) return;
        if (reverse) std::reverse(poly.begin(), poly.end());
        loops.push_back(std::move(poly));
    };
    for (const Polyline& line : lines) {
        const auto& pts = line.points;
        std::size_t n = pts.size();
        if (n == 1) {
            if (!line.drawn || cap == Path::LineCap::butt) continue;
            std::vector<Point> dot;
            Point p = pts[0], d = line.direction, back = d * -1;
            dot.push_back(p - normal(back) * hw); // = p + normal(d)·hw
            stroker.capAt(dot, p, d);
            stroker.capAt(dot, p, back);
            pieceBoxes(boxes, line, stroker);
            emit(dot, signedArea(dot) < 0);
            continue;
        }
        pieceBoxes(boxes, line, stroker);
        Polyline back = reversed(line);
        if (line.closed) {
            // The two sides as traced (the right one backwards) add up to the segment
            // quads and outer joins, each counted once and all turned the same way,
            // however far the sides fold or cross. Forcing each side's own turn would
            // subtract one side where it folds over (a corner tighter than the half
            // width, a self-crossing or flat loop): turn both together.
            std::vector<Point> left, right;
            stroker.side(left, pts, line.dirs, line.smooth, true);
            stroker.side(right, back.points, back.dirs, back.smooth, true);
            bool reverse = signedArea(left) + signedArea(right) < 0;
            emit(std::move(left), reverse);
            emit(std::move(right), reverse);
        } else {
            std::vector<Point> outline = openOutline(line, back, stroker, stroker);
            bool reverse = signedArea(outline) < 0;
            emit(std::move(outline), reverse);
        }
    }
    Path out;
    if (overlapsDeeperThan(boxes, maxOverlap)) {
        PolygonSet set;
        std::size_t points = 0;
        for (auto& loop : loops) {
            points += loop.size();
            set.add(std::move(loop));
        }
        if (set.empty()) return out;
        double scale = clipperScale(set.extent());
        if (points > wholeMergePoints) return merged(lines, stroker, scale);
        ClipperLib::Clipper clipper;
        clipper.AddPaths(set.toClipper(scale), ClipperLib::ptSubject, true);
        ClipperLib::Paths merged;
        clipper.Execute(ClipperLib::ctUnion, merged, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        return fromClipper(merged, scale);
    }
    std::size_t total = 0;
    for (const auto& loop : loops) total += loop.size() + 1;
    out.reserve(total);
    for (const auto& loop : loops) out.addPolygon(loop);
    return out;
}

// Dash lengths, already without negative entries, with at least one positive.
std::vector<Polyline> dashPolylines(const std::vector<Polyline>& lines, std::span<const double> given, double phase) {
    // An odd list runs through twice per period, on and off changing places the
    // second time: [15] is 15 on, 15 off.
    std::vector<double> lengths(given.begin(), given.end());
    if (lengths.size() % 2) lengths.insert(lengths.end(), given.begin(), given.end());
    double total = 0;
    for (double l : lengths) total += l;
    if (!(total > 0) || !std::isfinite(total)) return lines;
    std::size_t k = lengths.size();
    // A pattern far finer than the path is drawn solid rather than as millions of dashes.
    double length = 0;
    for (const Polyline& line : lines)
        for (std::size_t i = 0; i < line.segments(); ++i)
            length += (line.points[(i + 1) % line.points.size()] - line.points[i]).length();
    if (!(length / total * static_cast<double>(k) <= maxDashes)) return lines;
    std::vector<Polyline> out;
    for (const Polyline& line : lines) {
        if (!line.drawn) continue;
        // Every subpath starts the pattern anew at the phase.
        double p = std::isfinite(phase) ? std::fmod(phase, total) : 0;
        if (p < 0) p += total;
        std::size_t index = 0;
        while (p >= lengths[index] && p > 0) {
            p -= lengths[index];
            index = (index + 1) % k;
        }
        double remaining = lengths[index] - p;
        const auto& pts = line.points;
        std::size_t n = pts.size();
        if (line.segments() == 0) {
            if (index % 2 == 0) {
                Polyline dot(pts[0], line.direction);
                dot.drawn = true;
                out.push_back(std::move(dot));
            }
            continue;
        }
        std::size_t first = out.size();
        bool startsOn = index % 2 == 0 && remaining > 0, inDash = false;
        for (std::size_t i = 0; i < line.segments(); ++i) {
            Point a = pts[i], b = pts[(i + 1) % n], d = line.dirs[i];
            double len = (b - a).length();
            double pos = 0;
            for (;;) {
                bool on = index % 2 == 0;
                if (on && !inDash) {
                    out.emplace_back(a + d * pos, d);
                    out.back().drawn = true;
                    inDash = true;
                }
                double step = std::min(remaining, len - pos);
                pos += step;
                remaining -= step;
                if (on) {
                    Point q = pos >= len ? b : a + d * pos;
                    // A dash running through the vertex at a keeps its join there.
                    bool through = out.back().points.size() > 1 || !(out.back().points.back() == a);
                    if (step > 0 || (len == 0 && through)) out.back().extend(q, d, through && line.smooth[i]);
                }
                if (remaining > 0) break; // this segment is used up
                // A gap of 0 does not end the dash: it goes on, joins and all.
                if (on && lengths[(index + 1) % k] == 0) index = (index + 1) % k;
                else inDash = false;
                index = (index + 1) % k;
                remaining = lengths[index];
                if (pos >= len && remaining > 0) break;
            }
        }
        // On a closed subpath a dash still on at the end goes on into the first one,
        // with a join where the subpath closes; one dash round the whole of it stays closed.
        if (line.closed && inDash && startsOn && out.size() > first) {
            if (out.size() - 1 == first) {
                Polyline whole = line;
                out.back() = std::move(whole);
            } else {
                Polyline& head = out[first];
                Polyline joined = std::move(out.back());
                out.pop_back();
                for (std::size_t j = 0; j < head.dirs.size(); ++j)
                    joined.extend(head.points[j + 1], head.dirs[j], j == 0 ? line.smooth[0] : head.smooth[j]);
                head = std::move(joined);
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
        for (std::size_t i = 1; i < line.points.size(); ++i)
            if (!(line.points[i] == line.points[i - 1])) out.lineTo(line.points[i]);
        if (line.closed) out.close();
    }
    return out;
}

} // namespace

double Path::strokeTolerance(double width, double scale) const {
    return automaticTolerance(controlBoundingBox(), width, scale);
}

Path Path::dashed(std::span<const double> lengths, double phase, double tolerance) const {
    if (tolerance <= 0) tolerance = automaticTolerance(controlBoundingBox(), 0);
    return pathOf(dashPolylines(polylines(*this, tolerance), lengths, phase));
}

Path Path::stroked(double width, LineCap cap, LineJoin join, double miterLimit, double tolerance) const {
    if (tolerance <= 0) tolerance = automaticTolerance(controlBoundingBox(), width);
    CurveEnds ends{width / 2, join != LineJoin::round, cap != LineCap::round};
    return strokePolylines(polylines(*this, tolerance, ends), width, cap, join, miterLimit, tolerance);
}

Path Path::outlined(double width, std::optional<std::string_view> cap, std::optional<std::string_view> join,
                    std::optional<double> miter, const std::optional<std::vector<double>>& dash,
                    std::optional<double> offset, double tolerance) const {
    if (tolerance <= 0) tolerance = automaticTolerance(controlBoundingBox(), width);
    CurveEnds ends{width / 2, lineJoin(join) != LineJoin::round, lineCap(cap) != LineCap::round};
    std::vector<Polyline> lines = polylines(*this, tolerance, ends);
    if (dash && std::any_of(dash->begin(), dash->end(), [](double l) { return l > 0; })) {
        std::vector<double> lengths;
        for (double l : *dash) lengths.push_back(l > 0 ? l : 0);
        lines = dashPolylines(lines, lengths, offset.value_or(0));
    }
    return strokePolylines(lines, width, lineCap(cap), lineJoin(join), miter.value_or(10), tolerance);
}

Path Path::intersection(const Path& other, double tolerance) const {
    PolygonSet mine, theirs;
    // Each subpath as a closed polygon in its own direction.
    auto collect = [&](const Path& path, PolygonSet& set) {
        std::vector<Point> poly;
        auto flush = [&] {
            set.add(std::move(poly));
            poly.clear();
        };
        path.flattened(tolerance).forEach([&](Verb verb, const Point* p) {
            if (verb == Verb::move) flush();
            if (verb == Verb::move || verb == Verb::line) poly.push_back(p[0]);
        });
        flush();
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
