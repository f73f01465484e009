#pragma once

#include "ui/StudioLabel.hpp"

namespace velbo {

// A one-line plain text that gives up its width first: what does not fit is cut with an
// ellipsis (in the middle for file names), and the whole text is its tooltip.
class ElidedLabel final : public StudioLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);
    // The text as it is drawn at the label's width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString full_;
    Qt::TextElideMode mode_;
};

} // namespace velbo
