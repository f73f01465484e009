/*
 * Draws a faint full ring with a quarter arc over it, and turns the arc by a timer that runs from
 * show to hide, so a hidden indicator costs no wakeups.
 */
#include "BusyIndicator.hpp"

#include "ui/Theme.hpp"

#include <QPainter>
#include <QTimerEvent>

namespace velbo {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(Theme::quaternary.in(this), 2));
    painter.drawEllipse(ring);
    painter.setPen(QPen(Theme::secondary.in(this), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counterclockwise, so the minus sign makes the
    // arc turn clockwise.
    painter.drawArc(ring, -angle_ * 16, 90 * 16);
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) return;
    // Twelve 30-degree steps at 80 ms each make one turn in about 0.96 s.
    angle_ = (angle_ + 30) % 360;
    update();
}

void BusyIndicator::showEvent(QShowEvent*) {
    if (!timer_) timer_ = startTimer(80);
}

void BusyIndicator::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

} // namespace velbo
