#pragma once

#include "Geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velbo {

// The engine's vector path, standing in for the platform path type the painter
// was designed on: subpaths of lines, quadratic and cubic curves, arcs as cubic
// curves. Value semantics; share an immutable one through shared_ptr<const Path>.
class Path {
public:
    enum class Verb : std::uint8_t { move, line, quad, cubic, close };
    enum class LineCap : std::uint8_t { butt, round, square };
    enum class LineJoin : std::uint8_t { miter, round, bevel };

    static int pointCount(Verb verb) {
        static constexpr int counts[] = {1, 1, 2, 3, 0};
        return counts[static_cast<int>(verb)];
    }

    // Building. Drawing without a current point starts a subpath at the target;
    // drawing after a close starts a new subpath at the closed one's start.
    void moveTo(Point p);
    void lineTo(Point p);
    void quadTo(Point control, Point end);
    void cubicTo(Point control1, Point control2, Point end);
    void close();
    void addRect(const Rect& rect);
    // Four cubic quarters from (maxX, midY) towards increasing angles, closed.
    void addEllipse(const Rect& rect);
    // Corner radius clamped to half the shorter side; 0 gives a plain rectangle.
    void addRoundedRect(const Rect& rect, double radius);
    // An arc of the circle (centre, radius) from `start` to `end` radians, under
    // `transform`; towards increasing angles unless `decreasing`. Joins the current
    // point with a line, or starts a subpath when there is none.
    void addArc(Point centre, double radius, double start, double end, bool decreasing,
                const AffineTransform& transform = {});
    // The tangent arc of radius r between the lines current→p1 and p1→p2; a line
    // to p1 when it cannot be built.
    void addArcTo(Point p1, Point p2, double radius);
    // Appends `other` as a path of its own for the segment cap (see beginPiece).
    void addPath(const Path& other, const AffineTransform& transform = {});
    // What is drawn from here on counts as another path for the per-path segment cap,
    // though it is filled with the rest: each glyph of a text is a path of its own.
    void beginPiece();
    // The verb indices at which pieces after the first begin, ascending.
    const std::vector<std::uint32_t>& pieces() const { return pieces_; }
    // A closed subpath through the points.
    void addPolygon(std::span<const Point> points);
    void reserve(std::size_t elements);

    bool isEmpty() const { return verbs_.empty(); }
    std::optional<Point> currentPoint() const;
    const std::vector<Verb>& verbs() const { return verbs_; }
    const std::vector<Point>& points() const { return points_; }

    // Calls visit(verb, points) for every element, points holding pointCount(verb).
    template <class Visit>
    void forEach(Visit&& visit) const {
        const Point* p = points_.data();
        for (Verb verb : verbs_) {
            visit(verb, p);
            p += pointCount(verb);
        }
    }

    // The smallest rectangle holding every point of the drawn path (curve extrema
    // included); the null rectangle for a path without points.
    Rect boundingBox() const;
    // The rectangle holding every point and control point.
    Rect controlBoundingBox() const;
    // Nothing when the transform or a transformed point is not finite.
    std::optional<Path> transformed(const AffineTransform& transform) const;
    // Curves replaced by lines no farther than `tolerance` from them.
    Path flattened(double tolerance) const;
    // The flat command list handed to scripts: per element a code (1 move, 2 line,
    // 3 quadratic, 4 cubic, 5 close) followed by its points as x, y pairs.
    std::vector<double> ruzodiCommands() const;

    // Geometry.
    // Rectangle with corner radii r0 (top-left), r1, r2, r3 (clockwise in y-down
    // space); missing radii repeat the first, each clamped to half the shorter side.
    static Path roundedBox(const Rect& rect, std::span<const double> radii);
    // The filled outline of this path stroked; cap, join and dash given as the
    // frame description writes them. `tolerance` 0 picks one from the path's size.
    Path outlined(double width, std::optional<std::string_view> cap, std::optional<std::string_view> join,
                  std::optional<double> miter, const std::optional<std::vector<double>>& dash,
                  std::optional<double> offset, double tolerance = 0) const;
    // The tolerance `outlined` and `stroked` pick for a stroke drawn at `scale` pixels
    // per unit: what the screen shows, so that a path drawn small is not flattened
    // for its own units.
    double strokeTolerance(double width, double scale) const;
    Path stroked(double width, LineCap cap, LineJoin join, double miterLimit, double tolerance = 0) const;
    // Open polylines of the dashes; lengths must hold one positive entry.
    Path dashed(std::span<const double> lengths, double phase, double tolerance = 0) const;
    // The stretch from head + from·(L − head − tail) to head + to·(L − head − tail)
    // of the path's length L, as polylines; this path itself when nothing is cut.
    Path trimmed(double from, double to, double head, double tail) const;
    // A stroke whose width varies from point to point.
    static Path ribbon(const std::vector<std::vector<double>>& points, const std::vector<double>& widths,
                       std::optional<std::string_view> cap);
    // The region inside both paths, each read with the nonzero rule, as polygons.
    Path intersection(const Path& other, double tolerance = 0.05) const;

    static LineCap lineCap(std::optional<std::string_view> name);
    static LineJoin lineJoin(std::optional<std::string_view> name);

    friend bool operator==(const Path&, const Path&) = default;

private:
    void startIfNeeded(Point p);
    void appendArcSegments(Point centre, double radius, double start, double delta, const AffineTransform& t);

    std::vector<Verb> verbs_;
    std::vector<Point> points_;
    std::vector<std::uint32_t> pieces_;
    Point start_{};          // start of the current subpath
    bool open_ = false;      // a subpath is open for drawing (after a move)
};

} // namespace velbo
