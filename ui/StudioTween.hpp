#pragma once

#include <QVariant>
#include <QVariantAnimation>

class QWidget;

namespace velbo {

struct StudioAnimation;

// One animated value of a control (a layer's opacity, a scale, a capsule's frame). It
// moves to each new target along the given animation, or at once without one, and
// repaints its owner on every step.
class StudioTween {
public:
    StudioTween(QWidget* owner, QVariant initial);
    ~StudioTween();
    StudioTween(const StudioTween&) = delete;
    StudioTween& operator=(const StudioTween&) = delete;

    QVariant value() const { return value_; }
    double number() const { return value_.toDouble(); }
    QVariant target() const { return target_; }
    bool running() const { return animation_->state() == QAbstractAnimation::Running; }

    // A target equal to the current one changes nothing, also no running animation.
    void moveTo(const QVariant& target, const StudioAnimation* animation);

private:
    QWidget* owner_;
    QVariant value_;
    QVariant target_;
    QVariantAnimation* animation_;
};

} // namespace velbo
