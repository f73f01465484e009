/*
 * Computes and paints one row's piece of the story rail, so that pieces stacked card above card
 * read as one continuous spine with arcs beside it. The geometry functions take plain numbers and
 * return shapes, and painting feeds them the row's anchor, lane pitch and height. Painting goes
 * from back to front: spine, arcs, halo, then dot, so the filled dot hides the line ends beneath
 * it.
 */
#include "StoryLaneGutter.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

QColor faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace

double StoryLaneGutter::lanePitch(double railWidth) {
    double pitch = (railWidth - 208) / 6;
    // The test comes before the clamp because comparisons with NaN are false and std::clamp would
    // hand the NaN back. For ordinary widths, 280 gives 72 / 6 = 12.
    if (std::isnan(pitch)) return 10;
    return std::clamp(pitch, 10.0, 14.0);
}

double StoryLaneGutter::width(double railWidth, int lanes) { return lanePitch(railWidth) * lanes + 28; }

bool StoryLaneGutter::emphasised(const StoryRoutes::Segment& segment, const std::optional<std::string>& selectedID) {
    return selectedID && (*selectedID == segment.link.from || *selectedID == segment.link.to);
}

QPainterPath StoryLaneGutter::segmentPath(const StoryRoutes::Segment& segment, double pitch, double a, double height) {
    double x = spineX + pitch * segment.lane;
    // Each further lane shifts its horizontal stroke by 2.2, so arcs meeting at one dot stay
    // apart. Starts leave below the anchor and ends arrive above it. With lane 2, pitch 12 and
    // anchor 16, the lane lies at x = 37, a start leaves at y = 18.2 and an end arrives at 13.8.
    double d = (segment.lane - 1) * 2.2;
    QPainterPath path;
    if (segment.starts) {
        path.moveTo(spineX, a + d);
        path.lineTo(x - 7, a + d);
        path.quadTo(x, a + d, x, a + d + 7);
    } else {
        // An arc that does not start here enters at the card's top edge, at the same x as in the
        // card above if both use the same pitch.
        path.moveTo(x, 0);
    }
    if (segment.ends) {
        path.lineTo(x, a - d - 7);
        path.quadTo(x, a - d, x - 7, a - d);
        path.lineTo(spineX, a - d);
    } else {
        path.lineTo(x, height);
    }
    return path;
}

std::optional<QPolygonF> StoryLaneGutter::arrowhead(const StoryRoutes::Segment& segment, bool emphasised, double a) {
    if (!segment.ends || !emphasised) return std::nullopt;
    double d = (segment.lane - 1) * 2.2;
    // The tip points left and lies at 17, the right edge of a node's dot: spine 13 plus radius 4.
    return QPolygonF{{QPointF(17, a - d), QPointF(22, a - d - 3), QPointF(22, a - d + 3)}};
}

ThemeColor StoryLaneGutter::relationColor(StoryGraph::Relation relation) {
    using R = StoryGraph::Relation;
    switch (relation) {
    case R::cause:
    case R::depend:
    case R::escalate: return Theme::music;
    case R::answer:
    case R::converge: return Theme::voice;
    case R::refute:
    case R::contrast:
    case R::reverse: return Theme::effects;
    case R::reuse:
    case R::echo: return Theme::accentInk;
    }
    return Theme::music;
}

void StoryLaneGutter::paint(QPainter& painter, const Row& row, double h, const QWidget* widget) {
    const StoryReadingPath::Entry& entry = *row.entry;
    bool chapter = !entry.row.node;
    double a = anchor(chapter);
    double pitch = lanePitch(row.railWidth);
    painter.setRenderHint(QPainter::Antialiasing);

    QPen spine(faded(Theme::voice.in(widget), 0.65), 1.5);
    // Flat caps stop exactly at the card's edge; longer ones would overlap the next card's
    // translucent line and show as darker spots.
    spine.setCapStyle(Qt::FlatCap);
    // The spine begins at the first row's dot and stops at the last one's. A row that is both has
    // top equal to bottom and gets no line.
    double top = entry.first ? a : 0;
    double bottom = entry.last ? a : h;
    if (bottom > top) {
        painter.setPen(spine);
        painter.drawLine(QPointF(spineX, top), QPointF(spineX, bottom));
    }

    for (const StoryRoutes::Segment& segment : entry.segments) {
        bool strong = emphasised(segment, row.selectedID);
        QColor color = faded(relationColor(segment.link.relation).in(widget), strong ? 1 : 0.62);
        if (auto head = arrowhead(segment, strong, a)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawPolygon(*head);
        }
        QPen pen(color, strong ? 1.8 : 1.2);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // Without clearing the brush, drawPath would also fill the area enclosed by the open arc,
        // using the arrowhead's colour.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(segmentPath(segment, pitch, a, h));
    }

    QColor dotColor = (row.current ? Theme::accentInk : Theme::voice).in(widget);
    if (row.current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::activeFill.in(widget));
        painter.drawEllipse(QRectF(4, a - 9, 18, 18));
    }
    double r = chapter ? 5.5 : 4;
    painter.setPen(QPen(dotColor, row.current ? 2.3 : 1.6));
    painter.setBrush(Theme::window.in(widget));
    painter.drawEllipse(QRectF(spineX - r, a - r, 2 * r, 2 * r));
    if (row.current || chapter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColor);
        painter.drawEllipse(QRectF(11, a - 2, 4, 4));
    }
}

} // namespace velbo
