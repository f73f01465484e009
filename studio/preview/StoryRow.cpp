#include "StoryRow.hpp"

namespace velbo {

std::string StoryRow::id() const { return node ? "node-" + node->id : "chapter-" + std::to_string(chapter.id); }

std::vector<StoryRow> StoryRow::sequence(const StoryGraph& graph) {
    std::vector<StoryRow> rows;
    for (const StoryGraph::Chapter& chapter : graph.chapters) {
        rows.push_back({chapter, std::nullopt});
        for (const StoryGraph::Node& node : chapter.nodes) rows.push_back({chapter, node});
    }
    return rows;
}

} // namespace velbo
