#include "SoundPopover.hpp"

#include "ui/StudioPopup.hpp"
#include "ui/StudioShape.hpp"
#include "ui/Theme.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velbo {

namespace {

constexpr double radius = 10;

} // namespace

SoundPopover::SoundPopover(QWidget* owner) : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    // A window inherits no palette: give it the owner's appearance, every role set.
    setPalette(Theme::palette(Theme::appearance(owner)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, arrow, 0, 0);
    layout->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(false);
    // The panel draws its own fill under the content.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll_);
    content_ = new QWidget;
    content_->setMinimumSize(320, 180);
    content_->resize(320, 180);
    scroll_->setWidget(content_);
    content_->setAutoFillBackground(false);
    content_->installEventFilter(this);
}

void SoundPopover::setContent(QWidget* content) {
    content_->removeEventFilter(this);
    delete scroll_->takeWidget();
    content_ = content;
    content_->adjustSize();
    scroll_->setWidget(content_);
    // The scroll area fills its widget; the panel's own fill shows through instead.
    content_->setAutoFillBackground(false);
    content_->installEventFilter(this);
    place();
}

void SoundPopover::open(QWidget* anchor) {
    anchor_ = anchor;
    place();
    show();
}

bool SoundPopover::eventFilter(QObject* watched, QEvent* event) {
    // The content sets its own size (the mixer's rows, the review in its place).
    if (watched == content_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) place();
    return QWidget::eventFilter(watched, event);
}

void SoundPopover::place() {
    if (placing_) return;
    placing_ = true;
    const QSize want = content_->size().expandedTo(content_->minimumSizeHint().boundedTo(content_->maximumSize()));
    if (!anchor_) {
        // Not open yet: the content's size, placed when it opens.
        setFixedSize(want + QSize(0, arrow));
        placing_ = false;
        return;
    }
    const QRect anchor = StudioPopup::globalFrame(anchor_);
    const QRect available = StudioPopup::availableArea(anchor_);
    StudioPopup::Placement placement = StudioPopup::place(want + QSize(0, arrow), anchor, available, true);
    // Over its button the arrow would point at nothing: the panel goes without it.
    arrowed_ = !placement.covers;
    if (!arrowed_) placement = StudioPopup::place(want, anchor, available, true);
    // Taller than the screen: the content scrolls, with room beside it for the scroll bar.
    if (placement.frame.height() < want.height() + (arrowed_ ? arrow : 0)) {
        const int bar = scroll_->verticalScrollBar()->sizeHint().width();
        placement = StudioPopup::place(QSize(want.width() + bar, placement.frame.height()), anchor, available, true);
    }
    above_ = placement.above;
    const int tip = arrowed_ ? arrow : 0;
    layout()->setContentsMargins(0, above_ ? 0 : tip, 0, above_ ? tip : 0);
    setFixedSize(placement.frame.size());
    move(placement.frame.topLeft());
    // The arrow points at the button's middle, kept clear of the rounded corners.
    const int low = static_cast<int>(radius) + arrow;
    arrowX_ = std::clamp(anchor.center().x() - placement.frame.left(), low, std::max(low, width() - low));
    placing_ = false;
    update();
}

void SoundPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int tip = arrowed_ ? arrow : 0;
    QRectF body = QRectF(rect()).adjusted(0.5, above_ ? 0.5 : tip + 0.5, -0.5, above_ ? -tip - 0.5 : -0.5);
    QPainterPath shape = StudioShape::roundedRect(body, radius);
    if (arrowed_) {
        QPainterPath point;
        const double mid = arrowX_;
        if (above_) {
            const double base = height() - arrow - 1;
            point.moveTo(mid - arrow, base);
            point.lineTo(mid, height() - 0.5);
            point.lineTo(mid + arrow, base);
        } else {
            point.moveTo(mid - arrow, arrow + 1);
            point.lineTo(mid, 0.5);
            point.lineTo(mid + arrow, arrow + 1);
        }
        point.closeSubpath();
        shape = shape.united(point);
    }
    painter.fillPath(shape, Theme::floating.in(this));
    painter.setPen(QPen(Theme::hairlineStrong.in(this), 1 / devicePixelRatioF()));
    painter.drawPath(shape);
}

} // namespace velbo
