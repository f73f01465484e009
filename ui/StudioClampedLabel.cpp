#include "StudioClampedLabel.hpp"

#include "PlainToolTip.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace velbo {

namespace {

// QTextLayout breaks lines at U+2028, as QLabel does at a newline.
QString layoutText(const QString& text) {
    QString t = text;
    t.replace(u'\n', QChar::LineSeparator);
    return t;
}

} // namespace

StudioClampedLabel::StudioClampedLabel(const QString& text, int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(std::max(maximumLines, 1)) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void StudioClampedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(plainToolTip(text));
    relayout();
    updateGeometry();
}

QString StudioClampedLabel::shownText(int width, int* lineCount) const {
    QString text = layoutText(full_);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);  // QLabel's wrapping of plain text
    layout.setTextOption(option);
    layout.beginLayout();
    QList<int> starts;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(width, 1));
        starts.append(line.textStart());
        if (starts.size() > maximumLines_) break;
    }
    layout.endLayout();
    if (starts.size() <= maximumLines_) {
        if (lineCount) *lineCount = std::max<int>(static_cast<int>(starts.size()), 1);
        return full_;
    }
    if (lineCount) *lineCount = maximumLines_;
    // Keep the first lines whole and end the last one with an ellipsis.
    int lastStart = starts[maximumLines_ - 1];
    QString last = text.mid(lastStart, starts[maximumLines_] - lastStart);
    while (!last.isEmpty() && (last.back().isSpace() || last.back() == QChar::LineSeparator)) last.chop(1);
    QFontMetricsF fm(font());
    QString ending = last + QChar(0x2026);
    if (fm.horizontalAdvance(ending) > std::max(width, 1)) {
        QString rest = text.mid(lastStart);
        rest.replace(QChar::LineSeparator, u' ');
        ending = fm.elidedText(rest, Qt::ElideRight, std::max(width, 1));
    }
    QString head = full_.left(lastStart);
    // A soft break before the last line stays a break, so the kept lines wrap as before.
    if (!head.isEmpty() && !head.endsWith(u'\n')) head += u'\n';
    return head + ending;
}

int StudioClampedLabel::heightForWidth(int width) const {
    // A layout asks for a few widths in turn; the answer changes only with the text or font.
    HeightKey key{width, full_, font(), contentsMargins()};
    for (const auto& [k, height] : heights_)
        if (k == key) return height;
    int height = measureHeight(width);
    if (heights_.size() >= 4) heights_.erase(heights_.begin());
    heights_.emplace_back(std::move(key), height);
    return height;
}

int StudioClampedLabel::measureHeight(int width) const {
    QMargins m = contentsMargins();
    int inner = std::max(width - m.left() - m.right(), 1);
    // Measured as QLabel lays the text out, so that a line drawn in the taller Chinese
    // face counts at its own height.
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setPlainText(shownText(inner));
    document.setTextWidth(inner);
    return static_cast<int>(std::ceil(document.size().height())) + m.top() + m.bottom();
}

QSize StudioClampedLabel::sizeHint() const {
    QFontMetricsF fm(font());
    // Wide enough for a short message on one line; layouts give it what there is.
    int width = static_cast<int>(std::ceil(std::min(fm.horizontalAdvance(layoutText(full_)) + 1, 480.0)));
    return {width, heightForWidth(width)};
}

QSize StudioClampedLabel::minimumSizeHint() const {
    QFontMetricsF fm(font());
    return {static_cast<int>(std::ceil(fm.averageCharWidth() * 4)), static_cast<int>(std::ceil(fm.lineSpacing()))};
}

void StudioClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void StudioClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        relayout();
        updateGeometry();
    }
}

void StudioClampedLabel::relayout() {
    int width = contentsRect().width();
    QString shown = shownText(width > 0 ? width : sizeHint().width());
    if (shown != text()) setText(shown);
}

} // namespace velbo
