/*
 * Keeps the latest frame and window; each shown frame signals, a repeated window does not.
 */
#include "FrameView.hpp"

namespace velbo {

void FrameView::show(DrawnFrame frame) {
    shown_ = std::move(frame);
    emit shownChanged();
}

void FrameView::setWindow(QWindow* window) {
    if (window_ == window) return;
    window_ = window;
    emit windowChanged();
}

} // namespace velbo
