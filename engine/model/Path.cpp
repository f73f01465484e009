/*
 * Builds paths as two flat lists, verbs and points, and reads them back to measure, transform,
 * flatten or export them. A verb owns the next pointCount(verb) points, so both lists must grow
 * together. Shapes and arcs are reduced to the basic drawing calls, except addPolygon, which
 * writes the lists itself. start_ and open_ carry the state between calls: after a close nothing
 * is open, and the next drawing call first inserts a move, so each subpath in the lists begins
 * with one. pieces_ holds verb indices and must be rebuilt whenever the number of verbs changes,
 * as flattening does.
 */
#include "Path.hpp"

#include "Curves.hpp"
#include "SegmentBudget.hpp"

#include <numbers>

namespace velbo {

namespace {

using curves::cubicAt;
using curves::quadAt;

constexpr double kappa = 0.5522847498307936; // 4/3·(√2 − 1): quarter circle as one cubic

// Values of t in (0, 1) where a quadratic or cubic in one axis turns.
void quadExtrema(double p0, double p1, double p2, double* ts, int& n) {
    // The derivative is linear and vanishes at (p0 - p1) / den. For 0, 10, 0 that is -10 / -20 =
    // 0.5. A zero den means the axis moves at constant speed and never turns.
    double den = p0 - 2 * p1 + p2;
    if (den != 0) {
        double t = (p0 - p1) / den;
        if (t > 0 && t < 1) ts[n++] = t;
    }
}

void cubicExtrema(double p0, double p1, double p2, double p3, double* ts, int& n) {
    // derivative / 3: a t² + b t + c
    double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
    // A negligible leading term makes the derivative linear, and dividing by 2a would blow up. The
    // 1e-300 keeps the test true when all three coefficients are 0, where no value is added.
    if (std::abs(a) < 1e-12 * (std::abs(b) + std::abs(c) + 1e-300)) {
        if (b != 0) {
            double t = -c / b;
            if (t > 0 && t < 1) ts[n++] = t;
        }
        return;
    }
    double disc = b * b - 4 * a * c;
    if (disc < 0) return;
    double root = std::sqrt(disc);
    for (double t : {(-b + root) / (2 * a), (-b - root) / (2 * a)})
        if (t > 0 && t < 1) ts[n++] = t;
}

// Starts inside out, so the first point sets all four sides, and x0 > x1 still holds at the end
// only if no usable x was added.
struct Bounds {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(Point p) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    Rect rect() const { return x0 > x1 ? Rect::null() : Rect::spanning(x0, y0, x1, y1); }
};

} // namespace

void Path::startIfNeeded(Point p) {
    if (open_) return;
    // After a close the pen rests at the closed subpath's start, so p is ignored there. Otherwise
    // the path is empty and p becomes the start.
    if (!verbs_.empty() && verbs_.back() == Verb::close) {
        moveTo(start_);
    } else {
        moveTo(p);
    }
}

void Path::moveTo(Point p) {
    verbs_.push_back(Verb::move);
    points_.push_back(p);
    start_ = p;
    open_ = true;
}

void Path::lineTo(Point p) {
    // Must be read before startIfNeeded, which changes both verbs_ and open_. After a close the
    // line is still needed, because the inserted move goes to start_ and not to p.
    bool wasEmpty = !open_ && (verbs_.empty() || verbs_.back() != Verb::close);
    startIfNeeded(p);
    if (wasEmpty) return; // the move to p is all there is to draw
    verbs_.push_back(Verb::line);
    points_.push_back(p);
}

void Path::quadTo(Point control, Point end) {
    // On an empty path the curve starts at its own control point.
    startIfNeeded(control);
    verbs_.push_back(Verb::quad);
    points_.push_back(control);
    points_.push_back(end);
}

void Path::cubicTo(Point control1, Point control2, Point end) {
    startIfNeeded(control1);
    verbs_.push_back(Verb::cubic);
    points_.push_back(control1);
    points_.push_back(control2);
    points_.push_back(end);
}

void Path::close() {
    // A second close in a row, or one on an empty path, adds nothing. start_ is kept, since
    // currentPoint and startIfNeeded still need it.
    if (!open_) return;
    verbs_.push_back(Verb::close);
    open_ = false;
}

std::optional<Point> Path::currentPoint() const {
    if (verbs_.empty()) return std::nullopt;
    // A close stores no point, so points_.back() would give the last vertex before the closing
    // side.
    if (verbs_.back() == Verb::close) return start_;
    return points_.back();
}

void Path::addRect(const Rect& r) {
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    close();
}

void Path::addEllipse(const Rect& r) {
    double cx = r.midX(), cy = r.midY(), rx = std::abs(r.width) / 2, ry = std::abs(r.height) / 2;
    double kx = rx * kappa, ky = ry * kappa;
    moveTo({cx + rx, cy});
    cubicTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
    cubicTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
    cubicTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
    cubicTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
    close();
}

void Path::addRoundedRect(const Rect& r, double radius) {
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    double rr = std::clamp(radius, 0.0, std::min(x1 - x0, y1 - y0) / 2);
    if (!(rr > 0)) return addRect(r);
    // Distance from the corner to a control point, while the arc itself begins rr away. With rr =
    // 10 the handle is 5.52 long, which leaves k = 4.48.
    double k = rr * (1 - kappa);
    moveTo({x0 + rr, y0});
    lineTo({x1 - rr, y0});
    cubicTo({x1 - k, y0}, {x1, y0 + k}, {x1, y0 + rr});
    lineTo({x1, y1 - rr});
    cubicTo({x1, y1 - k}, {x1 - k, y1}, {x1 - rr, y1});
    lineTo({x0 + rr, y1});
    cubicTo({x0 + k, y1}, {x0, y1 - k}, {x0, y1 - rr});
    lineTo({x0, y0 + rr});
    cubicTo({x0, y0 + k}, {x0 + k, y0}, {x0 + rr, y0});
    close();
}

void Path::appendArcSegments(Point c, double radius, double start, double delta, const AffineTransform& t) {
    // One cubic per quarter turn at most. Taking off 1e-9 stops rounding from adding a segment: a
    // half turn gives 2, and 3 radians (1.91 quarters) also gives 2.
    int n = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    double step = delta / n;
    // Handle length for an arc of this step; a quarter turn gives 4/3·tan(π/8) = 0.5523, the same
    // as kappa. A negative step makes k negative, which turns the handles round for decreasing
    // angles.
    double k = 4.0 / 3.0 * std::tan(step / 4) * radius;
    double a = start;
    for (int i = 0; i < n; ++i) {
        double b = a + step;
        Point p0{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
        Point p3{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
        Point p1{p0.x - k * std::sin(a), p0.y + k * std::cos(a)};
        Point p2{p3.x + k * std::sin(b), p3.y - k * std::cos(b)};
        // The curve is built on the plain circle and its points mapped afterwards, which is exact
        // for an affine transform. p0 is not drawn: the path must already stand at its image,
        // which addArc sees to.
        cubicTo(t.apply(p1), t.apply(p2), t.apply(p3));
        a = b;
    }
}

void Path::addArc(Point centre, double radius, double start, double end, bool decreasing,
                  const AffineTransform& transform) {
    constexpr double turn = 2 * std::numbers::pi;
    double delta = end - start;
    // Brings a sweep that runs the wrong way into one turn in the asked direction: 0 to -π/2
    // increasing becomes 3π/2, and 0 to -2π a full turn. A sweep already going the right way is
    // kept, even beyond one turn.
    if (!decreasing && delta < 0) delta = std::fmod(delta, turn) + turn;
    if (decreasing && delta > 0) delta = std::fmod(delta, turn) - turn;
    Point first = transform.apply(Point{centre.x + radius * std::cos(start), centre.y + radius * std::sin(start)});
    auto current = currentPoint();
    if (!current) {
        moveTo(first);
    } else if (!(std::abs(current->x - first.x) <= 1e-9 * (1 + std::abs(first.x)) &&
                 std::abs(current->y - first.y) <= 1e-9 * (1 + std::abs(first.y)))) {
        lineTo(first);
    } else if (!open_) {
        startIfNeeded(first);
    }
    // The start point stays recorded for an empty arc. A sweep that is not finite must stop here,
    // before the segment count is cast to int.
    if (delta == 0 || !std::isfinite(delta)) return;
    appendArcSegments(centre, radius, start, delta, transform);
}

void Path::addArcTo(Point p1, Point p2, double radius) {
    auto current = currentPoint();
    if (!current) {
        moveTo(p1);
        return;
    }
    Point p0 = *current;
    Point u = p0 - p1, v = p2 - p1;
    double lu = u.length(), lv = v.length();
    double cross = u.x * v.y - u.y * v.x;
    // Parallel edges have no tangent circle: the bisector or the tangent of the half angle would
    // be 0 and get divided by.
    if (!(radius > 0) || lu == 0 || lv == 0 || cross == 0) {
        lineTo(p1);
        return;
    }
    u = u * (1 / lu), v = v * (1 / lv);
    // Rounding can push the cosine of unit vectors just past 1, where acos returns NaN.
    double cosine = std::clamp(u.x * v.x + u.y * v.y, -1.0, 1.0);
    double half = std::acos(cosine) / 2; // half the angle between the two edges
    // Distance from p1 to both tangent points. For (0,0), (10,0), (10,10) and radius 4 the half
    // angle is 45°, so along is 4, the tangent points are (6,0) and (10,4), and the centre is
    // (6,4). addArc draws the line up to the first of them.
    double along = radius / std::tan(half);
    Point t1 = p1 + u * along, t2 = p1 + v * along;
    Point bisector = u + v;
    bisector = bisector * (1 / bisector.length());
    Point centre = p1 + bisector * (radius / std::sin(half));
    double a1 = std::atan2(t1.y - centre.y, t1.x - centre.x);
    double a2 = std::atan2(t2.y - centre.y, t2.x - centre.x);
    // The arc turns the way the edges turn: cross < 0 means towards increasing angles.
    addArc(centre, radius, a1, a2, cross > 0);
}

void Path::beginPiece() {
    auto at = static_cast<std::uint32_t>(verbs_.size());
    // The first piece is implied and never stored, and repeated calls without drawing between them
    // store one index.
    if (at > 0 && (pieces_.empty() || pieces_.back() != at)) pieces_.push_back(at);
}

void Path::addPath(const Path& other, const AffineTransform& t) {
    bool identity = t.isIdentity();
    beginPiece();
    SegmentBudget::Pieces pieces(other.pieces_);
    other.forEach([&](Verb verb, const Point* p) {
        // Asked once per verb and before it is appended, so the boundary is stored as an index
        // into this path, not into other.
        if (pieces.next()) beginPiece();
        auto at = [&](int i) { return identity ? p[i] : t.apply(p[i]); };
        switch (verb) {
        case Verb::move: moveTo(at(0)); break;
        case Verb::line: lineTo(at(0)); break;
        case Verb::quad: quadTo(at(0), at(1)); break;
        case Verb::cubic: cubicTo(at(0), at(1), at(2)); break;
        case Verb::close: close(); break;
        }
    });
}

void Path::addPolygon(std::span<const Point> pts) {
    if (pts.empty()) return;
    // Three points become move, line, line, close. As the drawing calls are bypassed, start_ and
    // open_ have to be set by hand below.
    verbs_.push_back(Verb::move);
    verbs_.insert(verbs_.end(), pts.size() - 1, Verb::line);
    verbs_.push_back(Verb::close);
    points_.insert(points_.end(), pts.begin(), pts.end());
    start_ = pts.front();
    open_ = false;
}

void Path::reserve(std::size_t elements) {
    verbs_.reserve(elements);
    points_.reserve(elements);
}

Rect Path::controlBoundingBox() const {
    Bounds b;
    for (Point p : points_) b.add(p);
    return b.rect();
}

Rect Path::boundingBox() const {
    Bounds b;
    Point last{};
    forEach([&](Verb verb, const Point* p) {
        switch (verb) {
        case Verb::move:
        case Verb::line: b.add(p[0]); break;
        case Verb::quad: {
            // Control points are left out, as the curve need not reach them. For (0,0), (5,10),
            // (10,0) the turn at t = 0.5 adds y = 5, so the box is 5 high and not 10.
            b.add(p[1]);
            double ts[4];
            int n = 0;
            quadExtrema(last.x, p[0].x, p[1].x, ts, n);
            quadExtrema(last.y, p[0].y, p[1].y, ts, n);
            for (int i = 0; i < n; ++i) b.add(quadAt(last, p[0], p[1], ts[i]));
            break;
        }
        case Verb::cubic: {
            b.add(p[2]);
            // Each axis turns at most twice, so four slots are enough.
            double ts[4];
            int n = 0;
            cubicExtrema(last.x, p[0].x, p[1].x, p[2].x, ts, n);
            cubicExtrema(last.y, p[0].y, p[1].y, p[2].y, ts, n);
            for (int i = 0; i < n; ++i) b.add(cubicAt(last, p[0], p[1], p[2], ts[i]));
            break;
        }
        case Verb::close: break;
        }
        // A close leaves last unchanged, which is harmless because the next verb is a move.
        if (verb != Verb::close) last = p[pointCount(verb) - 1];
    });
    return b.rect();
}

std::optional<Path> Path::transformed(const AffineTransform& t) const {
    if (!t.isFinite()) return std::nullopt;
    Path out = *this;
    for (Point& p : out.points_) {
        p = t.apply(p);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    }
    out.start_ = t.apply(start_);
    return out;
}

Path Path::flattened(double tolerance) const {
    // Zero, negative and NaN tolerances all become 0.1.
    tolerance = tolerance > 0 ? tolerance : 0.1;
    SegmentBudget budget;
    Path out;
    out.verbs_.reserve(verbs_.size());
    out.points_.reserve(points_.size());
    Point last{};
    SegmentBudget::Pieces pieces(pieces_);
    forEach([&](Verb verb, const Point* p) {
        if (pieces.next()) {
            budget.nextPath();
            out.beginPiece();
        }
        switch (verb) {
        case Verb::move: out.moveTo(p[0]); break;
        case Verb::line: out.lineTo(p[0]); break;
        case Verb::quad: {
            int n = curves::quadSegments(last, p[0], p[1], tolerance);
            budget.spend(n);
            for (int i = 1; i < n; ++i) out.lineTo(quadAt(last, p[0], p[1], double(i) / n));
            // The end is copied, not evaluated, so the next segment joins it exactly. With n = 1
            // this is the only line.
            out.lineTo(p[1]);
            break;
        }
        case Verb::cubic: {
            int n = curves::cubicSegments(last, p[0], p[1], p[2], tolerance);
            budget.spend(n);
            for (int i = 1; i < n; ++i) out.lineTo(cubicAt(last, p[0], p[1], p[2], double(i) / n));
            out.lineTo(p[2]);
            break;
        }
        case Verb::close: out.close(); break;
        }
        if (verb == Verb::close) {
            last = out.start_;
        } else {
            last = p[pointCount(verb) - 1];
        }
    });
    return out;
}

std::vector<double> Path::ruzodiCommands() const {
    std::vector<double> out;
    out.reserve(verbs_.size() + points_.size() * 2);
    forEach([&](Verb verb, const Point* p) {
        // The codes follow the order of Verb, so reordering the enum changes what scripts receive.
        // A move to (1,2), a line to (3,4) and a close give 1 1 2 2 3 4 5.
        out.push_back(static_cast<double>(static_cast<int>(verb) + 1));
        for (int i = 0; i < pointCount(verb); ++i) {
            out.push_back(p[i].x);
            out.push_back(p[i].y);
        }
    });
    return out;
}

Path::LineCap Path::lineCap(std::optional<std::string_view> name) {
    // An absent name equals no text, so it ends at the default just as an unknown one does.
    if (name == "round") return LineCap::round;
    if (name == "square") return LineCap::square;
    return LineCap::butt;
}

Path::LineJoin Path::lineJoin(std::optional<std::string_view> name) {
    if (name == "round") return LineJoin::round;
    if (name == "bevel") return LineJoin::bevel;
    return LineJoin::miter;
}

} // namespace velbo
