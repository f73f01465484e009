/*
 * Assigns lanes to the downward links between displayed rows. Link ends are first turned into row
 * numbers, the resulting arcs are sorted by importance, and each then takes the lowest lane that
 * is free over its stretch.
 */
#include "StoryRoutes.hpp"

#include <algorithm>
#include <unordered_map>

namespace velbo {

StoryRoutes::StoryRoutes(const std::vector<std::string>& ids, const std::vector<StoryGraph::Link>& links,
                         const std::optional<std::string>& selected, int limit)
    : rows(ids.size()) {
    // A repeated id takes its last row.
    std::unordered_map<std::string, int> rowOf;
    rowOf.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (!ids[i].empty()) rowOf[ids[i]] = static_cast<int>(i);

    struct Edge {
        const StoryGraph::Link* link;
        int from;
        int to;
        bool focused;
    };
    std::vector<Edge> edges;
    for (const StoryGraph::Link& link : links) {
        auto from = rowOf.find(link.from);
        auto to = rowOf.find(link.to);
        // Drops links with an end that is not displayed, and those that point upward or back to
        // their own row.
        if (from == rowOf.end() || to == rowOf.end() || from->second >= to->second) continue;
        bool focused = selected && (*selected == link.from || *selected == link.to);
        edges.push_back({&link, from->second, to->second, focused});
    }
    // Placement order decides who loses when lanes run out: arcs touching the selected node go
    // first, then shorter ones, then those starting higher.
    std::ranges::stable_sort(edges, [](const Edge& a, const Edge& b) {
        if (a.focused != b.focused) return a.focused;
        if (a.to - a.from != b.to - b.from) return a.to - a.from < b.to - b.from;
        return a.from < b.from;
    });

    // Each lane's occupied rows; the row of `to` stays free, so an arc may start where
    // another in the same lane ends.
    std::vector<std::vector<bool>> lanes;
    // Arcs 2-3, 0-2 and 1-3 are placed in that order: the first two share lane 1, and 1-3 overlaps
    // both and takes lane 2.
    for (const Edge& edge : edges) {
        std::size_t lane = 0;
        for (; lane < lanes.size(); ++lane) {
            const auto& taken = lanes[lane];
            if (std::none_of(taken.begin() + edge.from, taken.begin() + edge.to, [](bool b) { return b; })) break;
        }
        // Skips this arc alone, since a later one may still fit into an existing lane.
        if (static_cast<long>(lane) >= limit) continue;
        if (lane == lanes.size()) lanes.emplace_back(ids.size(), false);
        std::fill(lanes[lane].begin() + edge.from, lanes[lane].begin() + edge.to, true);
        for (int r = edge.from; r <= edge.to; ++r)
            rows[static_cast<std::size_t>(r)].push_back(
                {*edge.link, static_cast<int>(lane) + 1, r == edge.from, r == edge.to});
    }
    laneCount = static_cast<int>(lanes.size());
}

} // namespace velbo
