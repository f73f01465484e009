#pragma once

#include <QList>
#include <QSizeF>

#include <optional>
#include <utility>

namespace velbo {

// The segmented control's row layout with segments of one width: every edge on a device
// pixel, neighbours sharing their edge, widths differing by at most one device pixel.
struct EqualSegments {
    double scale = 1;  // device pixels per point, at least 1

    static constexpr double height = 24;

    // The widest ideal width times the number of segments, grown to a finite proposed
    // width but never shrunk below it; always 24 points high.
    static QSizeF sizeThatFits(const QList<double>& idealWidths, std::optional<double> proposedWidth);

    // The left and right edge of each of `count` segments across [minX, minX + width].
    QList<std::pair<double, double>> place(double minX, double width, int count) const;
};

} // namespace velbo
