#pragma once

#include "StoryGraph.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {

// Lanes for the arcs the story rail draws between its rows: every link from an earlier
// row to a later one gets a lane beside the rows (1 is nearest the spine), and two arcs
// over a common stretch never share one. A plain value with no state after it is built.
struct StoryRoutes {
    // One piece of an arc in one row.
    struct Segment {
        StoryGraph::Link link;
        int lane = 0; // from 1
        bool starts = false; // the row of the link's `from`
        bool ends = false;   // the row of the link's `to`
        bool operator==(const Segment&) const = default;
    };

    // The pieces in each row, indexed like the ids given, in the order the links were placed.
    std::vector<std::vector<Segment>> rows;
    int laneCount = 0;

    StoryRoutes() = default;
    // `ids` holds the node id of each row in display order, "" for a row without a node.
    // Links that would need a lane past `limit` are not drawn.
    StoryRoutes(const std::vector<std::string>& ids, const std::vector<StoryGraph::Link>& links,
                const std::optional<std::string>& selected, int limit);
};

} // namespace velbo
