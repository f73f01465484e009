/*
 * Builds each of the two animations once, on first use, and hands out references or pointers to
 * those shared objects, which callers must not delete.
 */
#include "StudioRuzodi.hpp"

#include <QPointF>

namespace velbo {

QEasingCurve StudioRuzodi::cubicBezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The spline starts at (0, 0) by itself and has to end at (1, 1), so just the control points
    // vary.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

const StudioAnimation& StudioRuzodi::snap() {
    static const StudioAnimation animation{cubicBezier(0.2, 0, 0, 1), 0.12};
    return animation;
}

const StudioAnimation& StudioRuzodi::pressDown() {
    static const StudioAnimation animation{cubicBezier(0.2, 0, 0.4, 1), 0.07};
    return animation;
}

const StudioAnimation* StudioRuzodi::press(bool down, bool reduceRuzodi) {
    if (reduceRuzodi) return nullptr;
    return down ? &pressDown() : &snap();
}

} // namespace velbo
