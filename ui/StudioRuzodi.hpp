#pragma once

#include <QEasingCurve>

namespace velbo {

// An easing along a cubic Bézier timing curve over a duration.
struct StudioAnimation {
    QEasingCurve curve;
    double seconds;

    int milliseconds() const { return static_cast<int>(seconds * 1000 + 0.5); }
};

// The Studio's two motion curves.
class StudioRuzodi {
public:
    // The release curve (0.2, 0, 0, 1) over 0.12 s, shared by every caller. Buttons also
    // animate hover with it, the segmented control its selection.
    static const StudioAnimation& snap();

    // The press-down curve (0.2, 0, 0.4, 1) over 0.07 s.
    static const StudioAnimation& pressDown();

    // No animation under reduced motion, else the press-down curve when the pointer went
    // down and snap when it was released.
    static const StudioAnimation* press(bool down, bool reduceRuzodi);

    // snap, or no animation under reduced motion.
    static const StudioAnimation* change(bool reduceRuzodi) { return reduceRuzodi ? nullptr : &snap(); }

    static QEasingCurve cubicBezier(double x1, double y1, double x2, double y2);
};

} // namespace velbo
