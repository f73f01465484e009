/*
 * Implements the rectangle and transform operations that need more than one expression. Null
 * rectangles are handled before any arithmetic, because subtracting their infinite edges would
 * give NaN sizes.
 */
#include "Geometry.hpp"

namespace velbo {

Rect Rect::intersection(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    double x0 = std::max(minX(), other.minX()), y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX()), y1 = std::min(maxY(), other.maxY());
    // The comparison is strict, so rectangles that only touch still meet: spans 0–10 and 10–20
    // give width 0 at 10, which is empty but not null.
    if (x0 > x1 || y0 > y1) return null();
    return spanning(x0, y0, x1, y1);
}

Rect Rect::unionWith(const Rect& other) const {
    if (isNull()) return other;
    if (other.isNull()) return *this;
    return spanning(std::min(minX(), other.minX()), std::min(minY(), other.minY()), std::max(maxX(), other.maxX()),
                    std::max(maxY(), other.maxY()));
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    // Negative amounts grow the rectangle.
    double x0 = minX() + dx, y0 = minY() + dy, x1 = maxX() - dx, y1 = maxY() - dy;
    if (x0 > x1 || y0 > y1) return null();
    return spanning(x0, y0, x1, y1);
}

Rect Rect::integral() const {
    if (isNull()) return *this;
    // Edges at 0.2 and 3.5 become 0 and 4.
    return spanning(std::floor(minX()), std::floor(minY()), std::ceil(maxX()), std::ceil(maxY()));
}

AffineTransform AffineTransform::inverted() const {
    double det = determinant();
    if (det == 0 || !std::isfinite(det)) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const {
    if (r.isNull()) return r;
    // All four corners are mapped, since under rotation or a flip any of them can become an
    // extreme.
    Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}), apply(Point{r.maxX(), r.maxY()}),
                  apply(Point{r.minX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return Rect::spanning(x0, y0, x1, y1);
}

} // namespace velbo
