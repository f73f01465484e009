/*
 * Moves the window from a press on the strip and reports which window hosts it. Each parent
 * change, of the strip or of a watched ancestor, rebuilds the event filters and compares the host
 * with the last one reported.
 */
#include "WindowDragArea.hpp"

#include "StudioAccessibility.hpp"

#include <QMouseEvent>
#include <QWindow>

namespace velbo {

WindowDragArea::WindowDragArea(Moved moved, QWidget* parent) : QWidget(parent), moved_(std::move(moved)) {
    StudioAccessibility::hide(this);
    rewatch();
}

// Does not report the current host; the new action waits for the next change.
void WindowDragArea::setMoved(Moved moved) { moved_ = std::move(moved); }

// window() returns the strip itself when it has no parent, hence the check.
QWidget* WindowDragArea::hostWindow() const { return parentWidget() ? window() : nullptr; }

bool WindowDragArea::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) rewatch();
    return QWidget::event(event);
}

bool WindowDragArea::eventFilter(QObject* watched, QEvent* event) {
    // A container above the strip changed its parent: the hosting window may have changed.
    if (event->type() == QEvent::ParentChange) rewatch();
    return QWidget::eventFilter(watched, event);
}

void WindowDragArea::rewatch() {
    for (const auto& ancestor : ancestors_)
        if (ancestor) ancestor->removeEventFilter(this);
    ancestors_.clear();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        ancestors_.append(w);
    }
    QWidget* host = hostWindow();
    // The flag lets a first report of nullptr through, which would otherwise equal the initial
    // reported_.
    if (reportedOnce_ && host == reported_) return;
    reportedOnce_ = true;
    reported_ = host;
    if (moved_) moved_(host);
}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    QWindow* handle = window()->windowHandle();
    if (handle && handle->startSystemMove()) return;
    // The window system cannot move it for us: follow the pointer ourselves.
    dragging_ = true;
    pressGlobal_ = event->globalPosition();
    windowStart_ = window()->pos();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    // Measured from the press, not the last event: pressed at x 500 with the window at 100, a
    // pointer at 530 puts it at 130.
    QPointF delta = event->globalPosition() - pressGlobal_;
    window()->move(windowStart_ + delta.toPoint());
    event->accept();
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    event->accept();
}

} // namespace velbo
