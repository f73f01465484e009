#pragma once

#include <QPointer>
#include <QWidget>

namespace velbo {

// A keyboard-focus ring drawn outside a control's bounds: a 2-point line in
// Theme::accentInk along the control's rounded outline grown by 2 points (1 to 3 points
// beyond its edge). It lives beside the control in the same parent, so the control's
// own clipping does not hide it; it follows the control's geometry, lets clicks through
// and is not announced. A container that clips to the control's bounds hides it.
class StudioFocusRing : public QWidget {
    Q_OBJECT
public:
    // `radius` is the control's corner radius.
    StudioFocusRing(QWidget* control, double radius);

    // Whether the widget has focus that the keyboard moved there (Qt marks the window),
    // the only focus the Studio's controls draw a ring for.
    static bool keyboardFocus(const QWidget* widget);

    void setShown(bool shown);
    bool shown() const { return shown_; }

    static constexpr double outset = 2;  // from the control's edge to the ring's middle
    static constexpr double width = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<QWidget> control_;
    double radius_;
    bool shown_ = false;
};

} // namespace velbo
