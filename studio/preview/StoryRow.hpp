#pragma once

#include "StoryGraph.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {

// One row of the story rail: a chapter's header, or one of its nodes.
struct StoryRow {
    StoryGraph::Chapter chapter;
    std::optional<StoryGraph::Node> node;

    // "chapter-<id>" for a header, "node-<id>" for a node.
    std::string id() const;
    // The time the row stands for: its node's, else its chapter's start.
    double time() const { return node ? node->at : chapter.start; }

    // Every chapter's header, then its nodes: time order.
    static std::vector<StoryRow> sequence(const StoryGraph& graph);

    bool operator==(const StoryRow&) const = default;
};

} // namespace velbo
