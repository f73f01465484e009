#pragma once

#include "studio/timeline/TimelineWindow.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace velbo {

struct ProjectInfo;

// The filmstrip cells visible in a timeline window: every visible tile cut into cells
// about one thumbnail wide and, when zoomed in, the finer frames worth rendering where a
// cell shows another moment than its tile. Positions are timeline points, 0 at the
// visible left edge.
struct VisibleStrip {
    struct Cell {
        int tile = 0;                       // index into the strip plan's tiles
        std::optional<std::int64_t> detail; // timeline frame of a finer thumbnail
        double origin = 0;                  // unclipped left edge
        double width = 0;                   // unclipped width
        double left = 0;                    // visible part
        double right = 0;
        bool operator==(const Cell&) const = default;
    };
    struct Request {
        std::int64_t revision = 0;        // the model's source revision
        std::vector<std::int64_t> frames; // detail frames to render, in cell order
        bool operator==(const Request&) const = default;
    };

    std::vector<Cell> cells;
    Request request;

    // A tile is cut into at most this many cells.
    static constexpr std::int64_t maxCellsPerTile = 400;

    VisibleStrip(const ProjectInfo& info, const TimelineWindow& window, std::int64_t revision);
};

} // namespace velbo
