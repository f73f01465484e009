/*
 * Eases a value from where it stands towards each new target, so a target changed midway continues
 * from the value on show without a jump.
 */
#include "StudioTween.hpp"

#include "StudioRuzodi.hpp"

#include <QWidget>

namespace velbo {

StudioTween::StudioTween(QWidget* owner, QVariant initial)
    : owner_(owner), value_(initial), target_(initial), animation_(new QVariantAnimation(owner)) {
    QObject::connect(animation_, &QVariantAnimation::valueChanged, owner, [this](const QVariant& v) {
        value_ = v;
        owner_->update();
    });
}

// The callback captures this, so the animation must not outlive the tween.
StudioTween::~StudioTween() { delete animation_; }

void StudioTween::moveTo(const QVariant& target, const StudioAnimation* animation) {
    if (target == target_) return;
    target_ = target;
    // A run still going would overwrite the value set below.
    animation_->stop();
    if (!animation || animation->seconds <= 0 || !owner_->isVisible()) {
        value_ = target;
        owner_->update();
        return;
    }
    animation_->setStartValue(value_);
    animation_->setEndValue(target);
    animation_->setEasingCurve(animation->curve);
    animation_->setDuration(animation->milliseconds());
    animation_->start();
}

} // namespace velbo
