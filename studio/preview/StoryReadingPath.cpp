#include "StoryReadingPath.hpp"

#include <algorithm>

namespace velbo {

StoryReadingPath::StoryReadingPath(const StoryGraph& graph, const std::vector<StoryRow>& rows,
                                   std::optional<StoryGraph::Lens> lens, const StoryRow& current,
                                   const std::optional<std::string>& expanded)
    : entries(rows) {
    for (const StoryGraph::Node& node : graph.nodes)
        if (!lens || std::ranges::find(node.lenses, *lens) != node.lenses.end()) matches.push_back(node);
    if (current.node) {
        auto found = std::ranges::find_if(matches, [&](const StoryGraph::Node& n) { return n.id == current.node->id; });
        if (found != matches.end()) position = static_cast<int>(found - matches.begin());
    }
    if (expanded) {
        auto row = std::ranges::find_if(rows, [&](const StoryRow& r) { return r.id() == *expanded; });
        if (row != rows.end() && row->node) selectedID = row->node->id;
    }
}

std::optional<StoryGraph::Node> StoryReadingPath::adjacent(const StoryRow& row, bool next) const {
    if (matches.empty()) return std::nullopt;
    auto n = static_cast<int>(matches.size());
    if (position) return matches[static_cast<std::size_t>(next ? (*position + 1) % n : (*position + n - 1) % n)];
    double t = row.time();
    if (next) {
        auto found = std::ranges::find_if(matches, [&](const StoryGraph::Node& m) { return m.at >= t; });
        return found == matches.end() ? matches.front() : *found;
    }
    auto found = std::find_if(matches.rbegin(), matches.rend(), [&](const StoryGraph::Node& m) { return m.at < t; });
    return found == matches.rend() ? matches.back() : *found;
}

} // namespace velbo
