/*
 * Fills a strip one device pixel thick inside a widget that is fixed at one point across its axis.
 * Colour and thickness are worked out on each paint, so the widget stores nothing but its axis.
 */
#include "StudioHairline.hpp"

#include "StudioAccessibility.hpp"
#include "StudioShape.hpp"
#include "Theme.hpp"

#include <QPainter>

namespace velbo {

StudioHairline::StudioHairline(Qt::Orientation axis, QWidget* parent) : QWidget(parent), axis_(axis) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    StudioAccessibility::hide(this);
    if (axis == Qt::Horizontal) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(1);
    } else {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setFixedWidth(1);
    }
    // The contrast setting is read while painting, so a change of it has to ask for a repaint.
    connect(&StudioAccessibility::shared(), &StudioAccessibility::changed, this, qOverload<>(&QWidget::update));
}

double StudioHairline::thickness(double displayScale) { return StudioShape::devicePixel(displayScale); }

QSize StudioHairline::sizeHint() const { return {1, 1}; }

void StudioHairline::paintEvent(QPaintEvent*) {
    const ThemeColor& color =
        StudioAccessibility::shared().increasedContrast() ? Theme::tertiary : Theme::hairline;
    // With a device pixel ratio of 2 this is 0.5, half of the widget's single point.
    double t = thickness(devicePixelRatioF());
    QPainter painter(this);
    QRectF line = axis_ == Qt::Horizontal ? QRectF(0, 0, width(), t) : QRectF(0, 0, t, height());
    painter.fillRect(line, color.in(this));
}

} // namespace velbo
