/*
 * Keeps the full text beside the base label's copy and paints a version cut to the current width,
 * worked out again at each paint, so a resize leaves nothing stale.
 */
#include "ElidedLabel.hpp"

#include "ui/PlainToolTip.hpp"

#include <QPainter>

namespace velbo {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : StudioLabel(text, parent), full_(text), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setToolTip(plainToolTip(text));
    // Ignored lets a layout disregard the text's own width, which together with the zero minimum
    // width lets the label shrink to nothing.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setText(text);
    setToolTip(plainToolTip(text));
    update();
}

QString ElidedLabel::shownText() const { return fontMetrics().elidedText(full_, mode_, contentsRect().width()); }

QSize ElidedLabel::minimumSizeHint() const { return {0, StudioLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

} // namespace velbo
