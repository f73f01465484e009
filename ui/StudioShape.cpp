#include "StudioShape.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// One corner of the continuous outline, in multiples of the radius, measured from the
// corner along the edge it leaves (u) and the edge it joins (v).
constexpr double extent = 1.52866483;
constexpr double cornerPoints[][2] = {
    {1.08849323, 0},          {0.86840689, 0},          {0.63149399, 0.07491100},
    {0.37282392, 0.16905899}, {0.16905899, 0.37282392}, {0.07491100, 0.63149399},
    {0, 0.86840689},          {0, 1.08849323},          {0, extent},
};

} // namespace

QPainterPath StudioShape::roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    double r = std::min(std::max(radius, 0.0), std::min(rect.width(), rect.height()) / 2 / extent);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // The corners clockwise from the top right; `along` points from the corner back along
    // the edge that arrives at it, `across` along the edge that leaves it.
    struct Corner {
        QPointF at, along, across;
    };
    const Corner corners[] = {
        {rect.topRight(), {-1, 0}, {0, 1}},
        {rect.bottomRight(), {0, -1}, {-1, 0}},
        {rect.bottomLeft(), {1, 0}, {0, -1}},
        {rect.topLeft(), {0, 1}, {1, 0}},
    };
    auto point = [r](const Corner& c, double u, double v) { return c.at + c.along * (u * r) + c.across * (v * r); };
    path.moveTo(point(corners[3], 0, extent));
    for (const Corner& c : corners) {
        path.lineTo(point(c, extent, 0));
        for (int i = 0; i < 9; i += 3)
            path.cubicTo(point(c, cornerPoints[i][0], cornerPoints[i][1]),
                         point(c, cornerPoints[i + 1][0], cornerPoints[i + 1][1]),
                         point(c, cornerPoints[i + 2][0], cornerPoints[i + 2][1]));
    }
    path.closeSubpath();
    return path;
}

QPainterPath StudioShape::capsule(const QRectF& rect) {
    QPainterPath path;
    double r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

QRectF StudioShape::snapped(const QRectF& rect, double scale) {
    scale = deviceScale(scale);
    double left = std::round(rect.left() * scale) / scale;
    double top = std::round(rect.top() * scale) / scale;
    double right = std::round(rect.right() * scale) / scale;
    double bottom = std::round(rect.bottom() * scale) / scale;
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace velbo
