#pragma once

#include "StoryGraph.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// One row of the story rail: a chapter's header, or one of its nodes. The rows of one
// chapter share it: a chapter of thousands of nodes is held once, not once per row.
struct StoryRow {
    std::shared_ptr<const StoryGraph::Chapter> chapter;
    std::optional<StoryGraph::Node> node;

    StoryRow() = default;
    StoryRow(std::shared_ptr<const StoryGraph::Chapter> shared, std::optional<StoryGraph::Node> beat)
        : chapter(std::move(shared)), node(std::move(beat)) {}
    // A row of its own copy of `of`.
    StoryRow(const StoryGraph::Chapter& of, std::optional<StoryGraph::Node> beat)
        : StoryRow(std::make_shared<const StoryGraph::Chapter>(of), std::move(beat)) {}

    // "chapter-<id>" for a header, "node-<id>" for a node.
    std::string id() const;
    // The time the row stands for: its node's, else its chapter's start.
    double time() const { return node ? node->at : chapter->start; }

    // Every chapter's header, then its nodes: time order.
    static std::vector<StoryRow> sequence(const StoryGraph& graph);

    // Rows of the same shared chapter compare without walking it.
    bool operator==(const StoryRow& other) const {
        return (chapter == other.chapter || (chapter && other.chapter && *chapter == *other.chapter)) && node == other.node;
    }
};

} // namespace velbo
