/*
 * Works out which story rows to show for a lens and how to step between its nodes. The constructor
 * picks the matching nodes, widens them to a set of ids worth showing, filters the rows by that
 * set and passes the kept ids to StoryRoutes for the arcs. adjacent then needs no graph, just the
 * stored matches and position.
 */
#include "StoryReadingPath.hpp"

#include <algorithm>
#include <unordered_set>

namespace velbo {

StoryReadingPath::StoryReadingPath(const StoryGraph& graph, const std::vector<StoryRow>& rows,
                                   std::optional<StoryGraph::Lens> lens, const StoryRow& current,
                                   const std::optional<std::string>& expanded) {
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

    std::unordered_set<std::string> matched;
    matched.reserve(matches.size());
    for (const StoryGraph::Node& node : matches) matched.insert(node.id);
    // Grows beyond the matches below, while matched stays as it is so that context rows can still
    // be told apart.
    std::unordered_set<std::string> shown = matched;
    if (current.node) shown.insert(current.node->id);
    if (selectedID) {
        shown.insert(*selectedID);
        if (auto in = graph.incomingByID.find(*selectedID); in != graph.incomingByID.end())
            for (const StoryGraph::Link& link : in->second) shown.insert(link.from);
        if (auto out = graph.outgoingByID.find(*selectedID); out != graph.outgoingByID.end())
            for (const StoryGraph::Link& link : out->second) shown.insert(link.to);
    }
    std::unordered_set<int> chapters;
    for (const StoryRow& row : rows)
        if (row.node && shown.contains(row.node->id)) chapters.insert(row.chapter->id);

    std::vector<std::string> ids;
    for (const StoryRow& row : rows) {
        // Without a lens each header is kept. With one, a header needs a shown node or must belong
        // to the current row's chapter, so current must then have a chapter.
        bool show = row.node ? shown.contains(row.node->id)
                             : !lens || chapters.contains(row.chapter->id) || row.chapter->id == current.chapter->id;
        if (!show) continue;
        entries.push_back({row, row.node && !matched.contains(row.node->id), {}, false, false});
        // Pushed once per entry, with an empty id for headers, so that row k of the routes belongs
        // to entry k.
        ids.push_back(row.node ? row.node->id : std::string());
    }
    routes = StoryRoutes(ids, graph.links, selectedID, laneLimit);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k < routes.rows.size()) entries[k].segments = routes.rows[k];
        entries[k].first = k == 0;
        entries[k].last = k + 1 == entries.size();
    }
}

std::optional<StoryGraph::Node> StoryReadingPath::adjacent(const StoryRow& row, bool next) const {
    if (matches.empty()) return std::nullopt;
    auto n = static_cast<int>(matches.size());
    // Adding n - 1 steps back without going negative: from 0 among 3 matches, (0 + 2) % 3 gives 2,
    // the last one.
    if (position) return matches[static_cast<std::size_t>(next ? (*position + 1) % n : (*position + n - 1) % n)];
    double t = row.time();
    // The current row is no match here, so the row's time decides. A match at exactly that time
    // counts as next, not as previous, and the search relies on matches being in time order.
    if (next) {
        auto found = std::ranges::find_if(matches, [&](const StoryGraph::Node& m) { return m.at >= t; });
        return found == matches.end() ? matches.front() : *found;
    }
    auto found = std::find_if(matches.rbegin(), matches.rend(), [&](const StoryGraph::Node& m) { return m.at < t; });
    return found == matches.rend() ? matches.back() : *found;
}

} // namespace velbo
