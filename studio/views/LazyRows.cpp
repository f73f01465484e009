/*
 * Shows a long list while holding widgets just for rows that have come into view. Scrolling,
 * resizing and changes of count or height all end in fill, which sizes the content, builds missing
 * rows in the visible range and places those already built. Built rows stay until reset or a
 * smaller count deletes them, so Make must return a new widget for the list to own.
 */
#include "LazyRows.hpp"

#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace velbo {

LazyRows::LazyRows(Layout layout, Make make, QWidget* parent) : QScrollArea(parent), layout_(layout), make_(std::move(make)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    auto* content = new QWidget;
    setWidget(content);
    // setWidget fills the content with the window colour; the panel's own shows through.
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

QRect LazyRows::rowRect(int index) const {
    double top = index * (layout_.rowHeight + layout_.spacing);
    return QRect(static_cast<int>(layout_.paddingX), static_cast<int>(std::round(top)),
                 std::max(1, viewport()->width() - static_cast<int>(2 * layout_.paddingX)),
                 static_cast<int>(std::round(layout_.rowHeight)));
}

void LazyRows::reset(int count) {
    for (auto& [index, row] : rows_) delete row;
    rows_.clear();
    count_ = count;
    fill();
}

void LazyRows::setCount(int count) {
    // The keys are sorted, so this starts at the first row past the new end: going from 10 rows to
    // 6 deletes the built ones among 6 to 9.
    for (auto it = rows_.lower_bound(count); it != rows_.end();) {
        delete it->second;
        it = rows_.erase(it);
    }
    count_ = count;
    fill();
}

void LazyRows::setRowHeight(double height) {
    if (height == layout_.rowHeight) return;
    layout_.rowHeight = height;
    reset(count_);
}

QWidget* LazyRows::row(int index) const {
    auto found = rows_.find(index);
    return found == rows_.end() ? nullptr : found->second;
}

void LazyRows::ensureRowVisible(int index) {
    if (index < 0 || index >= count_) return;
    QRect r = rowRect(index);
    ensureVisible(r.center().x(), r.center().y(), 0, r.height() / 2 + 1);
    fill();
}

void LazyRows::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fill();
}

void LazyRows::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    fill();
}

void LazyRows::fill() {
    double pitch = layout_.rowHeight + layout_.spacing;
    // Spacing lies between rows only: 3 rows of 28 with 2 between take 88, plus the bottom
    // padding.
    int height = count_ == 0 ? 0 : static_cast<int>(std::ceil(count_ * pitch - layout_.spacing + layout_.paddingBottom));
    widget()->resize(viewport()->width(), height);
    int top = verticalScrollBar()->value();
    // With a pitch of 30, scrolled to 65 in a view 100 high, this covers rows 2 to 5.
    int first = std::max(0, static_cast<int>(std::floor(top / pitch)));
    int last = std::min(count_ - 1, static_cast<int>(std::floor((top + viewport()->height()) / pitch)));
    for (int i = first; i <= last; ++i) {
        QWidget*& row = rows_[i];
        if (!row) {
            row = make_(i);
            row->setParent(widget());
            row->show();
        }
        row->setGeometry(rowRect(i));
    }
    // Built rows outside the range need placing too, as their width follows the viewport.
    for (auto& [index, row] : rows_) row->setGeometry(rowRect(index));
}

} // namespace velbo
