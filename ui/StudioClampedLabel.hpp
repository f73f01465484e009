#pragma once

#include <QLabel>

#include <utility>
#include <vector>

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
    int measureHeight(int width) const;
    struct HeightKey {
        int width;
        QString text;
        QFont font;
        QMargins margins;
        bool operator==(const HeightKey&) const = default;
    };

    QString full_;
    int maximumLines_;
    mutable std::vector<std::pair<HeightKey, int>> heights_;
};

} // namespace velbo
