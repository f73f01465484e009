#include "SoundPopover.hpp"

#include "ui/StudioRadius.hpp"
#include "ui/StudioShape.hpp"
#include "ui/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velbo {

SoundPopover::SoundPopover(QWidget* owner) : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    // A window inherits no palette: give it the owner's appearance, every role set.
    setPalette(Theme::palette(Theme::appearance(owner)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, arrow, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content_ = new QWidget(this);
    content_->setMinimumSize(320, 180);
    layout->addWidget(content_);
}

void SoundPopover::setContent(QWidget* content) {
    layout()->replaceWidget(content_, content);
    delete content_;
    content_ = content;
}

void SoundPopover::showUnder(QWidget* anchor) {
    anchor_ = anchor;
    adjustSize();
    place();
    show();
}

void SoundPopover::place() {
    if (!anchor_) return;
    QPoint bottom = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
    move(bottom.x() - width() / 2, bottom.y());
}

void SoundPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void SoundPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF body = QRectF(rect()).adjusted(0.5, arrow + 0.5, -0.5, -0.5);
    QPainterPath shape = StudioShape::roundedRect(body, 10);
    QPainterPath tip;
    double mid = width() / 2.0;
    tip.moveTo(mid - arrow, arrow + 1);
    tip.lineTo(mid, 0.5);
    tip.lineTo(mid + arrow, arrow + 1);
    tip.closeSubpath();
    shape = shape.united(tip);
    painter.fillPath(shape, Theme::floating.in(this));
    painter.setPen(QPen(Theme::hairlineStrong.in(this), 1 / devicePixelRatioF()));
    painter.drawPath(shape);
}

} // namespace velbo
