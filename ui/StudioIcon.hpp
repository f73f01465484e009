#pragma once

#include "StudioTextStyle.hpp"
#include "Theme.hpp"

#include <QWidget>

namespace velbo {

// A symbol at a point size and weight, centred in a square frame of size + 4 points (a
// 14-point icon takes 18 by 18), drawn in a palette colour.
class StudioIcon : public QWidget {
    Q_OBJECT
public:
    StudioIcon(const QString& symbol, double size, StudioWeight weight = StudioWeight::regular,
               QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    double size() const { return size_; }
    StudioWeight weight() const { return weight_; }
    const ThemeColor& color() const { return color_; }

    void setSymbol(const QString& symbol);
    void setColor(const ThemeColor& color);

    // The side of the frame, in points.
    static double frameSide(double size) { return size + 4; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    double size_;
    StudioWeight weight_;
    ThemeColor color_ = Theme::text;
};

} // namespace velbo
