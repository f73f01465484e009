#pragma once

#include <QScrollArea>

#include <functional>
#include <map>

namespace velbo {

// A vertical list of rows of one height in a scroll view that builds a row only when it
// scrolls into view, so its cost does not grow with the number of rows.
class LazyRows final : public QScrollArea {
    Q_OBJECT

public:
    using Make = std::function<QWidget*(int index)>;
    struct Layout {
        double rowHeight;
        double spacing;
        double paddingX;
        double paddingBottom;
    };
    LazyRows(Layout layout, Make make, QWidget* parent = nullptr);

    // Drops every row and shows `count` new ones.
    void reset(int count);
    // Shows `count` rows keeping those built below it (rows are keyed by index): the
    // owner brings the kept ones up to date in place.
    void setCount(int count);
    void setRowHeight(double height);
    int count() const { return count_; }
    // The row at `index` when it is built.
    QWidget* row(int index) const;
    int builtRows() const { return static_cast<int>(rows_.size()); }
    // Scrolls the least that shows the whole row.
    void ensureRowVisible(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void fill();
    QRect rowRect(int index) const;

    Layout layout_;
    Make make_;
    int count_ = 0;
    std::map<int, QWidget*> rows_;
};

} // namespace velbo
