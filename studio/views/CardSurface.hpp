#pragma once

#include "ui/Theme.hpp"

#include <QPainter>
#include <QWidget>

namespace velbo {

// A list's content on the card colour, under everything it holds.
class CardSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::card.in(this));
    }
};

} // namespace velbo
