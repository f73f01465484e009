#pragma once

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

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::card.in(this));
    }
};

} // namespace velbo
