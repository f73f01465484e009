#pragma once

#include "studio/preview/DrawnFrame.hpp"
#include "studio/preview/StageExtent.hpp"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <optional>

namespace velbo {

// The model's one surface for preview frames: the frame on screen and the window that
// shows it (for the pacer). No widget, so the model runs headless; a view in the window
// paints `shown` when told it changed. Keeps the last frame, and with it its pixels,
// alive until the next one replaces it.
class FrameView final : public QObject {
    Q_OBJECT

public:
    FrameView() = default;

    const std::optional<DrawnFrame>& shown() const { return shown_; }
    // Puts a frame on screen (again, also for the same index).
    void show(DrawnFrame frame);

    // The window the frame is seen in; none while headless.
    QWindow* window() const { return window_; }
    void setWindow(QWindow* window);

    // The device-pixel size of the stage that paints the frames, which frames are
    // shrunk to before they reach the UI thread; set by that stage.
    const std::shared_ptr<StageExtent>& stage() const { return stage_; }

signals:
    void shownChanged();
    void windowChanged();

private:
    std::optional<DrawnFrame> shown_;
    QPointer<QWindow> window_;
    std::shared_ptr<StageExtent> stage_ = std::make_shared<StageExtent>();
};

} // namespace velbo
