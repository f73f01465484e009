#pragma once

#include "StoryGraph.hpp"
#include "StoryRoutes.hpp"
#include "StoryRow.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {

// What the story rail lists for a lens: the rows of the nodes carrying it, the rows kept
// for context (the current node, the expanded node and its link neighbours), their
// chapters, the lanes of the links between them, and where the current row stands among
// the nodes of the lens. Rebuilt whenever the rail draws, so it looks nodes up through
// hash sets and the graph's id maps, never by walking every link.
struct StoryReadingPath {
    // One row the rail shows.
    struct Entry {
        StoryRow row;
        bool context = false; // a node row shown only around the current or expanded node
        std::vector<StoryRoutes::Segment> segments;
        bool first = false;
        bool last = false;

        std::string id() const { return row.id(); }
        bool operator==(const Entry&) const = default;
    };

    // The nodes carrying the lens (all nodes without one), in the graph's order.
    std::vector<StoryGraph::Node> matches;
    std::vector<Entry> entries;
    StoryRoutes routes;
    // The node of the expanded row; absent for a chapter row or an unknown id.
    std::optional<std::string> selectedID;
    // The index in `matches` of the current row's node.
    std::optional<int> position;

    static constexpr int laneLimit = 4;

    StoryReadingPath(const StoryGraph& graph, const std::vector<StoryRow>& rows, std::optional<StoryGraph::Lens> lens,
                     const StoryRow& current, const std::optional<std::string>& expanded);

    // The next or previous match from `row`, wrapping at the ends; nothing without matches.
    std::optional<StoryGraph::Node> adjacent(const StoryRow& row, bool next) const;
};

} // namespace velbo
