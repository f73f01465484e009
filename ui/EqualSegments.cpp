/*
 * Works out the size of a row of equally wide segments and the edges of each one on the pixel
 * grid.
 */
#include "EqualSegments.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

QSizeF EqualSegments::sizeThatFits(const QList<double>& idealWidths, std::optional<double> proposedWidth) {
    double widest = 0;
    for (double w : idealWidths) widest = std::max(widest, w);
    double natural = widest * static_cast<double>(idealWidths.size());
    double width = natural;
    if (proposedWidth && std::isfinite(*proposedWidth) && natural <= *proposedWidth) width = *proposedWidth;
    return {width, height};
}

QList<std::pair<double, double>> EqualSegments::place(double minX, double width, int count) const {
    QList<std::pair<double, double>> edges;
    if (count <= 0) return edges;
    double s = std::isfinite(scale) && scale >= 1 ? scale : 1;
    double w = width / count;
    // std::round takes halves away from zero.
    auto edge = [&](int i) { return minX + std::round(s * w * i) / s; };
    // From minX 0, a width of 100, 3 segments and scale 1 give the edges 0, 33, 67 and 100, so
    // widths of 33, 34 and 33.
    for (int i = 0; i < count; ++i) edges.append({edge(i), edge(i + 1)});
    return edges;
}

} // namespace velbo
