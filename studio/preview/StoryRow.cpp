/*
 * Flattens the graph into rail rows, each chapter's header ahead of its nodes, copying a chapter
 * once and letting its rows share that copy.
 */
#include "StoryRow.hpp"

namespace velbo {

std::string StoryRow::id() const { return node ? "node-" + node->id : "chapter-" + std::to_string(chapter->id); }

std::vector<StoryRow> StoryRow::sequence(const StoryGraph& graph) {
    std::vector<StoryRow> rows;
    for (const StoryGraph::Chapter& chapter : graph.chapters) {
        auto shared = std::make_shared<const StoryGraph::Chapter>(chapter);
        rows.emplace_back(shared, std::nullopt);
        for (const StoryGraph::Node& node : chapter.nodes) rows.emplace_back(shared, node);
    }
    return rows;
}

} // namespace velbo
