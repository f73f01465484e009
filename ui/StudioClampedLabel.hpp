#pragma once

#include <QLabel>

namespace velbo {

// A wrapping, selectable text limited to a number of lines: a longer text is cut at the
// end of the last line with an ellipsis, and its tooltip holds the whole text.
class StudioClampedLabel : public QLabel {
    Q_OBJECT
public:
    StudioClampedLabel(const QString& text, int maximumLines, QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);
    int maximumLines() const { return maximumLines_; }

    // The text shown at a width, and how many lines it takes there.
    QString shownText(int width, int* lines = nullptr) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    QString full_;
    int maximumLines_;
};

} // namespace velbo
