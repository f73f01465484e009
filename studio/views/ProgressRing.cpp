/*
 * Draws a small progress circle that repaints only when its limited value really changes.
 */
#include "ProgressRing.hpp"

#include "ui/StudioSymbols.hpp"
#include "ui/StudioTaskProgress.hpp"
#include "ui/Theme.hpp"

#include <QPainter>

namespace velbo {

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    // Clicks pass through to the widget beneath, which has to handle the cancelling.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProgressRing::setProgress(double progress) {
    progress = StudioTaskProgress::clamped(progress);
    if (progress == progress_) return;
    progress_ = progress;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen width, so the stroke stays inside the widget.
    QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(Theme::hairlineStrong.in(this), 2));
    painter.drawEllipse(circle);
    // At 0.25 the arc spans -1440 sixteenths, a quarter turn clockwise; at 0 it is skipped and the
    // plain circle remains.
    if (progress_ > 0) {
        QPen pen(Theme::accentInk.in(this), 2);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // Qt's angles run counter-clockwise from three o'clock in sixteenths of a degree.
        painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(progress_ * 360 * 16)));
    }
    StudioSymbols::paint(painter, QRectF(rect()), QStringLiteral("xmark"), 8, StudioWeight::bold,
                         Theme::text.in(this), devicePixelRatioF());
}

} // namespace velbo
