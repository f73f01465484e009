/*
 * Draws a ring around a control from a widget that is the control's sibling, since a child would
 * be clipped to the control. An event filter passes the control's moves, resizes and changes of
 * visibility, stacking and parent to follow(), which decides whether the ring shows and where.
 */
#include "StudioFocusRing.hpp"

#include "StudioAccessibility.hpp"
#include "StudioShape.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace velbo {

namespace {

// Whole points around the control that hold the ring.
constexpr int margin = 3;

} // namespace

StudioFocusRing::StudioFocusRing(QWidget* control, double radius)
    : QWidget(control->parentWidget()), control_(control), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    StudioAccessibility::hide(this);
    control->installEventFilter(this);
    // The ring goes with its control, also when the control is deleted on its own.
    connect(control, &QObject::destroyed, this, &QObject::deleteLater);
    QWidget::setVisible(false);
    follow();
}

bool StudioFocusRing::keyboardFocus(const QWidget* widget) {
    // Qt sets this attribute on the window when the user moves the focus with the keyboard.
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void StudioFocusRing::setShown(bool shown) {
    shown_ = shown;
    follow();
}

bool StudioFocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_) {
        switch (event->type()) {
        case QEvent::ParentChange:
            // setParent() hides the ring, so follow() has to come after it to show it again in the
            // new parent.
            setParent(control_->parentWidget());
            follow();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StudioFocusRing::follow() {
    bool visible = shown_ && control_ && control_->parentWidget() && control_->isVisible();
    if (!visible) {
        QWidget::setVisible(false);
        return;
    }
    // A control at (10, 10) of 100 by 28 gives a ring widget at (7, 7) of 106 by 34.
    setGeometry(control_->geometry().adjusted(-margin, -margin, margin, margin));
    QWidget::setVisible(true);
    raise();
    update();
}

void StudioFocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Takes the margin off again to find the control in the ring's own coordinates.
    QRectF control = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    QRectF ring = control.adjusted(-outset, -outset, outset, outset);
    painter.strokePath(StudioShape::roundedRect(ring, radius_ + outset), QPen(Theme::accentInk.in(this), width));
}

} // namespace velbo
