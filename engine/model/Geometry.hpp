#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace velbo {

struct Point {
    double x = 0;
    double y = 0;

    friend Point operator+(Point p, Point q) { return {p.x + q.x, p.y + q.y}; }
    friend Point operator-(Point p, Point q) { return {p.x - q.x, p.y - q.y}; }
    friend Point operator*(Point p, double s) { return {p.x * s, p.y * s}; }
    friend bool operator==(Point p, Point q) { return p.x == q.x && p.y == q.y; }
    double length() const { return std::hypot(x, y); }
};

// A rectangle with origin and size, like the platform rectangles the painter was
// written against: the null rectangle (no points at all) is distinct from an empty
// one (a point or a line).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect null() {
        double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }
    static Rect spanning(double minX, double minY, double maxX, double maxY) {
        return {minX, minY, maxX - minX, maxY - minY};
    }
    bool isNull() const { return std::isinf(x) || std::isinf(y); }
    // Null, or without area.
    bool isEmpty() const { return isNull() || !(width != 0) || !(height != 0); }

    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // The same rectangle with a width and height of 0 or more.
    Rect standardized() const { return isNull() ? *this : spanning(minX(), minY(), maxX(), maxY()); }

    // Null when the two do not meet.
    Rect intersection(const Rect& other) const;
    Rect unionWith(const Rect& other) const;
    Rect insetBy(double dx, double dy) const;
    // The smallest rectangle with whole-number edges holding this one.
    Rect integral() const;
    friend bool operator==(const Rect& a, const Rect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};

// An affine transform in the platform's convention: (x, y) goes to
// (a·x + c·y + tx, b·x + d·y + ty); "prepending" a step applies it before this one.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scaling(double x, double y) { return {x, 0, 0, y, 0, 0}; }
    static AffineTransform rotation(double radians) {
        double s = std::sin(radians), k = std::cos(radians);
        return {k, s, -s, k, 0, 0};
    }

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Point applyToVector(Point p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }

    // This transform first, then `then`.
    AffineTransform concatenating(const AffineTransform& then) const {
        return {a * then.a + b * then.c,         a * then.b + b * then.d,
                c * then.a + d * then.c,         c * then.b + d * then.d,
                tx * then.a + ty * then.c + then.tx, tx * then.b + ty * then.d + then.ty};
    }
    AffineTransform translatedBy(double x, double y) const { return translation(x, y).concatenating(*this); }
    AffineTransform rotatedBy(double radians) const { return rotation(radians).concatenating(*this); }
    AffineTransform scaledBy(double x, double y) const { return scaling(x, y).concatenating(*this); }

    double determinant() const { return a * d - b * c; }
    // A singular transform comes back unchanged.
    AffineTransform inverted() const;
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    bool isFinite() const {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
               std::isfinite(ty);
    }
    // The larger of the lengths of the two axis images, (a, b) and (c, d).
    double largerAxisScale() const { return std::max(std::hypot(a, b), std::hypot(c, d)); }
    Rect apply(const Rect& r) const;
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

} // namespace velbo
