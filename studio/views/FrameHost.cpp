#include "FrameHost.hpp"

#include "engine/base/BoxScaler.hpp"

#include <QPainter>
#include <QPaintEvent>

#include <cmath>
#include <cstdlib>

namespace velbo {

namespace {

// Wraps a frame's bytes; the view keeps them alive while the frame is shown and the
// image is replaced with it. Premultiplied BGRA is ARGB32 premultiplied on little-endian
// machines.
QImage wrap(const std::shared_ptr<const PixelBuffer>& pixels) {
    if (!pixels || pixels->width < 1 || pixels->height < 1) return {};
    return QImage(pixels->bytes.data(), pixels->width, pixels->height, static_cast<qsizetype>(pixels->stride()),
                  QImage::Format_ARGB32_Premultiplied);
}

} // namespace

FrameHost::FrameHost(std::shared_ptr<FrameView> view, QWidget* parent) : QWidget(parent), view_(std::move(view)) {
    // Every pixel is painted here: Qt need not clear behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    connect(view_.get(), &FrameView::shownChanged, this, &FrameHost::frameChanged);
    frameChanged();
}

void FrameHost::frameChanged() {
    const auto& shown = view_->shown();
    image_ = shown ? wrap(shown->buffer) : QImage();
    display_ = shown && !image_.isNull() ? wrap(shown->display) : QImage();
    shrunk_ = QImage();
    shrunkPixels_.reset();
    update();
}

void FrameHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    view_->setWindow(window()->windowHandle());
    publishStage();
}

void FrameHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    publishStage();
}

void FrameHost::publishStage() {
    const double ratio = devicePixelRatioF();
    view_->stage()->set(static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio)));
}

QRect FrameHost::fitted() const {
    if (image_.isNull() || width() < 1 || height() < 1) return {};
    const double scale = std::min(static_cast<double>(width()) / image_.width(), static_cast<double>(height()) / image_.height());
    const int w = static_cast<int>(std::lround(image_.width() * scale));
    const int h = static_cast<int>(std::lround(image_.height() * scale));
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

QSize FrameHost::deviceFit() const {
    const double ratio = devicePixelRatioF();
    const auto [w, h] = BoxScaler::fit(image_.width(), image_.height(), static_cast<int>(std::lround(width() * ratio)),
                                       static_cast<int>(std::lround(height() * ratio)));
    return {w, h};
}

void FrameHost::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    if (image_.isNull()) return;
    const QRect target = fitted();
    const QSize device = deviceFit();
    // A stage copy within a pixel or two of the size painted (a frame drawn at the
    // stage's width rounds its height its own way): copied nearly pixel for pixel.
    if (!display_.isNull() && std::abs(display_.width() - device.width()) <= 2 &&
        std::abs(display_.height() - device.height()) <= 2) {
        painter.drawImage(target, display_);
        return;
    }
    if (device.width() >= image_.width() || device.height() >= image_.height()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
        return;
    }
    if (shrunk_.size() != device) {
        BoxScaler scaler(1);
        shrunkPixels_ = scaler.shrink(image_.constBits(), image_.width(), image_.height(),
                                      static_cast<std::size_t>(image_.bytesPerLine()), device.width(), device.height());
        shrunk_ = wrap(shrunkPixels_);
    }
    painter.drawImage(target, shrunk_);
}

} // namespace velbo
