// Rounded boxes, trimming and ribbons.
#include "Path.hpp"
#include "engine/base/RuzodiError.hpp"

namespace velbo {

Path Path::roundedBox(const Rect& rect, std::span<const double> radii) {
    double m = std::min(std::abs(rect.width), std::abs(rect.height)) / 2;
    double r[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // Only the first radius is repeated: {8, 2} gives 8, 2, 8, 8 before clamping.
        double value = i < radii.size() ? radii[i] : (radii.empty() ? 0 : radii[0]);
        r[i] = value > 0 ? std::min(value, m) : 0; // negative and NaN radii become 0
    }
    Path path;
    if (r[0] == r[1] && r[1] == r[2] && r[2] == r[3]) {
        path.addRoundedRect(rect, r[0]);
        return path;
    }
    double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
    Point corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // Starting mid-edge gives every corner, the top-left one at the end included, a straight run
    // leading into its arc. No radius exceeds half the shorter side, so neighbouring arcs cannot
    // overlap or pass this point.
    path.moveTo({rect.midX(), y0});
    for (int i = 1; i <= 4; ++i) {
        int corner = i % 4;
        Point at = corners[corner], next = corners[(corner + 1) % 4];
        if (r[corner] > 0) {
            path.addArcTo(at, next, r[corner]);
        } else {
            path.lineTo(at);
        }
    }
    path.close();
    return path;
}

Path Path::trimmed(double from, double to, double head, double tail) const {
    // Only the exact defaults keep the curves; any other values return lines.
    if (from == 0 && to == 1 && head == 0 && tail == 0) return *this;
    struct Segment {
        Point p0, p1;
        double length, offset;
    };
    std::vector<Segment> segments;
    // Length runs on across subpaths, and the jump made by a move adds nothing to it.
    double total = 0;
    Point current{}, start{};
    flattened(0.12).forEach([&](Verb verb, const Point* p) {
        Point target;
        switch (verb) {
        case Verb::move: current = start = p[0]; return;
        case Verb::line: target = p[0]; break;
        // The closing side counts as drawn length like any other line.
        case Verb::close: target = start; break;
        default: return;
        }
        double length = std::hypot(target.x - current.x, target.y - current.y);
        // Segments without length are dropped, since their length is a divisor below.
        if (length > 0) {
            segments.push_back({current, target, length, total});
            total += length;
        }
        current = target;
    });
    // With a length of 100, head and tail 10, from 0.25 and to 0.75, the stretch runs from 10 + 20
    // = 30 to 10 + 60 = 70.
    double s0 = head + from * (total - head - tail), s1 = head + to * (total - head - tail);
    Path out;
    for (const Segment& s : segments) {
        // u and v are where the stretch ends and begins as fractions of this segment. For the
        // stretch 30 to 70, a segment of length 20 at offset 20 gets u = 2.5, cut to 1, and v =
        // 0.5, so its second half is drawn. One at offset 80 gets u = -0.5 and is skipped.
        double u = (s1 - s.offset) / s.length;
        if (!(u < 1)) u = 1;
        double v = (s0 - s.offset) / s.length;
        if (!(v >= 0)) v = 0;
        if (!(v < u)) continue;
        Point a = s.p0 + (s.p1 - s.p0) * v;
        auto here = out.currentPoint();
        if (!here || !(*here == a)) out.moveTo(a);
        out.lineTo(s.p0 + (s.p1 - s.p0) * u);
    }
    return out;
}

Path Path::ribbon(const std::vector<std::vector<double>>& points, const std::vector<double>& widths,
                  std::optional<std::string_view> cap) {
    Path out;
    std::size_t n = points.size(), k = widths.size();
    if (n < 2 || k == 0) return out;
    // Checked for all points up front, because the at helper reads two coordinates without looking
    // at the size.
    for (const auto& p : points)
        if (p.size() != 2) throw RuzodiError("Invalid ribbon coordinates");
    auto at = [&](std::size_t j) { return Point{points[j][0], points[j][1]}; };
    bool square = cap == "square", round = cap == "round";
    std::vector<Point> first, second;
    for (std::size_t j = 0; j < n; ++j) {
        // The direction at a point runs from its previous to its next neighbour, and one-sided at
        // the ends. Where the two coincide there is no direction, and the point is left out.
        Point dir = at(std::min(j + 1, n - 1)) - at(j > 0 ? j - 1 : 0);
        double len = dir.length();
        if (len < 1e-8) continue;
        Point t = dir * (1 / len), normal{-t.y, t.x};
        // Points beyond the list of widths use the last width, and negative widths count as 0.
        double u = std::max(widths[std::min(j, k - 1)] / 2, 0.0);
        double v = 0;
        // A square cap moves the end outwards by half the width; the sign differs because t points
        // forward at both ends.
        if (square && j == 0) v = -u;
        if (square && j == n - 1) v = u;
        Point q = at(j) + t * v;
        first.push_back(q + normal * u);
        second.push_back(q - normal * u);
    }
    if (!first.empty()) {
        out.moveTo(first.front());
        for (std::size_t i = 1; i < first.size(); ++i) out.lineTo(first[i]);
        // Going back along the other side makes both edges a single closed outline.
        for (std::size_t i = second.size(); i-- > 0;) out.lineTo(second[i]);
        out.close();
        if (round) {
            // Round caps are whole circles, added as separate subpaths over the ribbon's ends.
            auto circle = [&](Point c, double r) {
                out.addEllipse({c.x - r, c.y - r, 2 * r, 2 * r});
            };
            circle(at(0), std::max(widths[0] / 2, 0.0));
            circle(at(n - 1), std::max(widths[std::min(n - 1, k - 1)] / 2, 0.0));
        }
    }
    return out;
}

} // namespace velbo
