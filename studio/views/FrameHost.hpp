#pragma once

#include "studio/model/FrameView.hpp"

#include <QImage>
#include <QWidget>

#include <memory>

namespace velbo {

// Puts the model's frame view in the window: an opaque widget painting the shown frame's
// pixels fitted inside it with their aspect kept, on black. It paints the frame's stage
// copy (shrunk off the UI thread to the size it tells the view) as it is, and wraps the
// frame's buffer (no copy) for the rest; resizing repaints at once, never animated.
class FrameHost final : public QWidget {
    Q_OBJECT

public:
    explicit FrameHost(std::shared_ptr<FrameView> view, QWidget* parent = nullptr);

    const std::shared_ptr<FrameView>& view() const { return view_; }
    // The full frame painted now, sharing the shown frame's pixels; null before any frame.
    const QImage& image() const { return image_; }
    // The shown frame's stage copy, sharing its pixels; null when it has none.
    const QImage& displayed() const { return display_; }
    // Where the frame lands inside the host.
    QRect fitted() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void frameChanged();
    // Tells the view the device-pixel size that frames are shrunk to.
    void publishStage();
    // The device-pixel size the frame is painted at.
    QSize deviceFit() const;

    std::shared_ptr<FrameView> view_;
    QImage image_;
    QImage display_;
    // The full frame shrunk here, when no stage copy of the right size came with it
    // (a resize while paused); kept until the frame or the size changes.
    QImage shrunk_;
    std::shared_ptr<const PixelBuffer> shrunkPixels_;
};

} // namespace velbo
