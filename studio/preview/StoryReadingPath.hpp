#pragma once

#include "StoryGraph.hpp"
#include "StoryRow.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {

// What the story rail lists for a lens and where the current row stands among the nodes
// of that lens. Every row is listed for now; context rows and link lanes come later.
struct StoryReadingPath {
    std::vector<StoryRow> entries;
    std::optional<std::string> selectedID;
    // The nodes carrying the lens (all nodes without one), in time order.
    std::vector<StoryGraph::Node> matches;
    // The index in `matches` of the current row's node.
    std::optional<int> position;

    StoryReadingPath(const StoryGraph& graph, const std::vector<StoryRow>& rows, std::optional<StoryGraph::Lens> lens,
                     const StoryRow& current, const std::optional<std::string>& expanded);

    // The next or previous match from `row`, wrapping at the ends; nothing without matches.
    std::optional<StoryGraph::Node> adjacent(const StoryRow& row, bool next) const;
};

} // namespace velbo
