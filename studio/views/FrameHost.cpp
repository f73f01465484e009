#include "FrameHost.hpp"

#include <QPainter>
#include <QPaintEvent>

#include <cmath>

namespace velbo {

FrameHost::FrameHost(std::shared_ptr<FrameView> view, QWidget* parent) : QWidget(parent), view_(std::move(view)) {
    // Every pixel is painted here: Qt need not clear behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    connect(view_.get(), &FrameView::shownChanged, this, &FrameHost::frameChanged);
    frameChanged();
}

void FrameHost::frameChanged() {
    const auto& shown = view_->shown();
    if (!shown || !shown->buffer || shown->buffer->width < 1 || shown->buffer->height < 1) {
        image_ = QImage();
    } else {
        const PixelBuffer& pixels = *shown->buffer;
        // Wraps the frame's bytes; the view keeps them alive while the frame is shown and
        // the image is replaced with it. Premultiplied BGRA is ARGB32 premultiplied on
        // little-endian machines.
        image_ = QImage(pixels.bytes.data(), pixels.width, pixels.height, static_cast<qsizetype>(pixels.stride()),
                        QImage::Format_ARGB32_Premultiplied);
    }
    update();
}

void FrameHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    view_->setWindow(window()->windowHandle());
}

QRect FrameHost::fitted() const {
    if (image_.isNull() || width() < 1 || height() < 1) return {};
    const double scale = std::min(static_cast<double>(width()) / image_.width(), static_cast<double>(height()) / image_.height());
    const int w = static_cast<int>(std::lround(image_.width() * scale));
    const int h = static_cast<int>(std::lround(image_.height() * scale));
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void FrameHost::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    if (image_.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitted(), image_);
}

} // namespace velbo
