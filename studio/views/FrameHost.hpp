#pragma once

#include "studio/model/FrameView.hpp"

#include <QImage>
#include <QWidget>

#include <memory>

namespace velbo {

// Puts the model's frame view in the window: an opaque widget painting the shown frame's
// pixels fitted inside it with their aspect kept, on black. The image wraps the frame's
// buffer (no copy); resizing repaints at once, never animated.
class FrameHost final : public QWidget {
    Q_OBJECT

public:
    explicit FrameHost(std::shared_ptr<FrameView> view, QWidget* parent = nullptr);

    const std::shared_ptr<FrameView>& view() const { return view_; }
    // The image painted now, sharing the shown frame's pixels; null before any frame.
    const QImage& image() const { return image_; }
    // Where the frame lands inside the host.
    QRect fitted() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void frameChanged();

    std::shared_ptr<FrameView> view_;
    QImage image_;
};

} // namespace velbo
