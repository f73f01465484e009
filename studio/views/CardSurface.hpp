#pragma once

#include "ui/StudioShape.hpp"
#include "ui/Theme.hpp"

#include <QPainter>
#include <QWidget>

namespace velbo {

// A list's content on the card colour, under everything it holds.
class CardSurface : public QWidget {
public:
    using QWidget::QWidget;

    // A scroll area sizes it by its height at the viewport's width; the height its wrapping
    // texts need at their narrowest would leave a scroll range past the last row.
    QSize minimumSizeHint() const override { return {0, 0}; }
    // Rounds the corners (a panel that fills a popover's rounded body).
    void setRadius(double radius) { radius_ = radius; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (radius_ <= 0) {
            painter.fillRect(rect(), Theme::card.in(this));
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(StudioShape::roundedRect(QRectF(rect()), radius_), Theme::card.in(this));
    }

private:
    double radius_ = 0;
};

} // namespace velbo
