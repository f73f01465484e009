#include "StudioLabel.hpp"

#include <QEvent>

namespace velbo {

// Texts are data (project titles, names, file names): never read as markup.
StudioLabel::StudioLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setTextFormat(Qt::PlainText); }

int StudioLabel::heightForWidth(int width) const {
    for (const Measured& m : heights_)
        if (m.width == width && m.wrap == wordWrap() && m.text == text() && m.font == font() && m.margins == contentsMargins())
            return m.height;
    int height = QLabel::heightForWidth(width);
    if (heights_.size() >= 4) heights_.erase(heights_.begin());
    heights_.push_back({width, text(), font(), contentsMargins(), wordWrap(), height});
    return height;
}

void StudioLabel::setColor(std::optional<ThemeColor> color) {
    color_ = color;
    applyColor();
}

void StudioLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The inherited palette changed (a new appearance): resolve the colour again. Setting
    // an equal palette sends no further event.
    if (event->type() == QEvent::PaletteChange) applyColor();
}

void StudioLabel::applyColor() {
    if (!color_) {
        if (testAttribute(Qt::WA_SetPalette)) setPalette(QPalette());
        return;
    }
    QPalette p = palette();
    QColor c = color_->in(this);
    if (p.color(QPalette::WindowText) == c && p.color(QPalette::Text) == c) return;
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
}

} // namespace velbo
