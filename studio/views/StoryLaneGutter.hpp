#pragma once

#include "studio/preview/StoryReadingPath.hpp"
#include "studio/preview/StoryRoutes.hpp"
#include "ui/Theme.hpp"

#include <QPainterPath>
#include <QPolygonF>

#include <optional>
#include <string>

class QPainter;
class QWidget;

namespace velbo {

// The strip left of every story card: the rail's spine with the row's dot, and the lanes
// that carry link arcs from row to row. Lengths are in points; the geometry is kept apart
// from the painting so that it can be checked without drawing.
struct StoryLaneGutter {
    static constexpr double spineX = 13;

    // (width − 208) / 6 within 10 … 14; 10 for a width that is not a number.
    static double lanePitch(double railWidth);
    static double width(double railWidth, int lanes);
    // The y of the row's dot from the card's top.
    static double anchor(bool chapter) { return chapter ? 19 : 16; }
    // The segment touches the expanded node.
    static bool emphasised(const StoryRoutes::Segment& segment, const std::optional<std::string>& selectedID);
    // The stroke of one arc piece in a card `height` tall.
    static QPainterPath segmentPath(const StoryRoutes::Segment& segment, double pitch, double anchor, double height);
    // The head where an emphasised arc arrives at its dot; none elsewhere.
    static std::optional<QPolygonF> arrowhead(const StoryRoutes::Segment& segment, bool emphasised, double anchor);
    static ThemeColor relationColor(StoryGraph::Relation relation);

    struct Row {
        const StoryReadingPath::Entry* entry = nullptr;
        double railWidth = 0;
        bool current = false;
        std::optional<std::string> selectedID;
    };
    // Spine, arcs, halo, dot and inner dot, in the colours of `widget`'s appearance.
    static void paint(QPainter& painter, const Row& row, double height, const QWidget* widget);
};

} // namespace velbo
