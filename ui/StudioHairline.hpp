#pragma once

#include <QWidget>

namespace velbo {

// The Studio's separator: a line one device pixel thick in Theme::hairline
// (Theme::tertiary under increased contrast), along the whole length it is given. It
// takes one point of layout space across, draws on that point's first device pixel
// row, lets clicks through and is not announced.
class StudioHairline : public QWidget {
    Q_OBJECT
public:
    explicit StudioHairline(Qt::Orientation axis = Qt::Horizontal, QWidget* parent = nullptr);

    Qt::Orientation axis() const { return axis_; }

    // One device pixel, in points: 0.5 on a 2x display, never more than 1.
    static double thickness(double displayScale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation axis_;
};

} // namespace velbo
