#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace velbo {

// An invisible strip behind the empty parts of the window's top bars: pressing and
// dragging there moves the window, whose content fills the title bar. It tells its owner
// which window hosts it each time that changes: when it is put into a window, moved
// (itself or a container above it) to another, or removed (nullptr).
class WindowDragArea : public QWidget {
    Q_OBJECT
public:
    using Moved = std::function<void(QWidget* window)>;

    explicit WindowDragArea(Moved moved = {}, QWidget* parent = nullptr);

    // Replaces the action; the latest one is the one called.
    void setMoved(Moved moved);

    // The top-level widget above the strip, or nullptr when it has no parent.
    QWidget* hostWindow() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rewatch();

    Moved moved_;
    QList<QPointer<QWidget>> ancestors_;
    QPointer<QWidget> reported_;
    bool reportedOnce_ = false;
    // A drag the window system did not take over: the press point and window position.
    bool dragging_ = false;
    QPointF pressGlobal_;
    QPoint windowStart_;
};

} // namespace velbo
