/*
 * Checks which rows a reading path shows, how the links between them are spread over lanes, and
 * which node a step leads to. A fixed graph is built by hand and flattened into chapter and node
 * rows; a path is then made from the graph, the rows, a lens, the current row and an optional
 * expanded id. Entries and route rows share one index, so entry k carries the segments of row k.
 * The expected strings rest on the times and links of that graph, so changing it means working
 * them out again.
 */
#include "studio/preview/StoryReadingPath.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velbo {
namespace {

using Lens = StoryGraph::Lens;
using Relation = StoryGraph::Relation;

// Chapters at 0, 10 and 20; nodes a (2, cause), b (5, emotion), c (10, cause, at its
// chapter's start), d (15, cause), e (22, emotion); links a→c, b→c, c→e, d→e.
StoryGraph story(bool withNodes = true) {
    std::vector<RuzodiProject::Scene> scenes{{"s0", "一", 0, 10}, {"s1", "二", 10, 10}, {"s2", "三", 20, 10}};
    StoryGraph graph(30, scenes, {}, {});
    if (!withNodes) return graph;
    auto add = [&](std::string id, double at, Lens lens) {
        StoryGraph::Node n{.id = id, .at = at, .title = id, .lenses = {lens}};
        graph.indexByID[id] = static_cast<int>(graph.nodes.size());
        graph.nodes.push_back(n);
        // Position places c, at exactly 10, in chapter 1 rather than chapter 0, which the stepping
        // cases from that chapter's header depend on.
        graph.chapters[static_cast<size_t>(graph.position(at))].nodes.push_back(n);
    };
    add("a", 2, Lens::cause);
    add("b", 5, Lens::emotion);
    add("c", 10, Lens::cause);
    add("d", 15, Lens::cause);
    add("e", 22, Lens::emotion);
    // Every link is entered three times, in the full list and under both of its ends, so that the
    // hand-made graph agrees with itself whichever way it is read.
    for (auto [from, to, relation] : std::vector<std::tuple<std::string, std::string, Relation>>{
             {"a", "c", Relation::cause}, {"b", "c", Relation::reverse}, {"c", "e", Relation::echo}, {"d", "e", Relation::answer}}) {
        StoryGraph::Link link{from, to, relation, from + "→" + to};
        graph.links.push_back(link);
        graph.outgoingByID[from].push_back(link);
        graph.incomingByID[to].push_back(link);
    }
    return graph;
}

StoryRow rowOf(const std::vector<StoryRow>& rows, const std::string& id) {
    auto found = std::ranges::find_if(rows, [&](const StoryRow& r) { return r.id() == id; });
    EXPECT_NE(found, rows.end()) << id;
    return *found;
}

// The entries as row ids, "*" after a context row.
std::string listed(const StoryReadingPath& path) {
    std::string out;
    // Gives strings such as "chapter-0 node-b*", so order, presence and context are compared at
    // once.
    for (const auto& e : path.entries) out += (out.empty() ? "" : " ") + e.id() + (e.context ? "*" : "");
    return out;
}

TEST(StoryReadingPath, RowsShownForTheLensAndAroundTheExpandedNode) {
    struct Case {
        const char* what;
        bool nodes;
        std::optional<Lens> lens;
        std::string current;
        std::optional<std::string> expanded;
        std::string entries;
        std::optional<std::string> selected;
        std::optional<int> position;
        std::size_t matches;
    };
    const std::string all = "chapter-0 node-a node-b chapter-1 node-c node-d chapter-2 node-e";
    // With lens cause and c expanded, a and d match. The links a→c, b→c and c→e make b and e
    // neighbours; both are off the lens, so they appear as context, and e brings in its chapter. A
    // lens without matches still shows the current node, so the list is not empty. Chapter rows
    // are not flagged as context.
    const std::vector<Case> cases{
        {"no lens: every row, none context", true, std::nullopt, "chapter-0", std::nullopt, all, std::nullopt, std::nullopt, 5},
        {"no lens, a node current", true, std::nullopt, "node-d", "node-d", all, "d", 3, 5},
        {"a lens: its nodes, their chapters and the current chapter", true, Lens::cause, "chapter-2", std::nullopt,
         "chapter-0 node-a chapter-1 node-c node-d chapter-2", std::nullopt, std::nullopt, 3},
        {"the current node off the lens stays, as context", true, Lens::cause, "node-b", std::nullopt,
         "chapter-0 node-a node-b* chapter-1 node-c node-d", std::nullopt, std::nullopt, 3},
        {"the expanded node's neighbours, in other chapters too", true, Lens::cause, "node-c", "node-c",
         "chapter-0 node-a node-b* chapter-1 node-c node-d chapter-2 node-e*", "c", 1, 3},
        {"a lens no node carries: the current node only", true, Lens::rhythm, "node-b", std::nullopt, "chapter-0 node-b*",
         std::nullopt, std::nullopt, 0},
        {"a lens no node carries, expanded: its neighbours as context", true, Lens::rhythm, "node-d", "node-c",
         "chapter-0 node-a* node-b* chapter-1 node-c* node-d* chapter-2 node-e*", "c", std::nullopt, 0},
        {"an expanded chapter selects nothing", true, Lens::rhythm, "node-b", "chapter-1", "chapter-0 node-b*",
         std::nullopt, std::nullopt, 0},
        {"an expanded id of no row selects nothing", true, Lens::rhythm, "node-b", "node-zz", "chapter-0 node-b*",
         std::nullopt, std::nullopt, 0},
        {"no nodes, no lens: every chapter", false, std::nullopt, "chapter-1", std::nullopt, "chapter-0 chapter-1 chapter-2",
         std::nullopt, std::nullopt, 0},
        {"no nodes, a lens: the current chapter", false, Lens::cause, "chapter-1", std::nullopt, "chapter-1", std::nullopt,
         std::nullopt, 0},
    };
    for (const Case& c : cases) {
        StoryGraph graph = story(c.nodes);
        auto rows = StoryRow::sequence(graph);
        StoryReadingPath path(graph, rows, c.lens, rowOf(rows, c.current), c.expanded);
        EXPECT_EQ(listed(path), c.entries) << c.what;
        EXPECT_EQ(path.selectedID, c.selected) << c.what;
        EXPECT_EQ(path.position, c.position) << c.what;
        EXPECT_EQ(path.matches.size(), c.matches) << c.what;
        ASSERT_FALSE(path.entries.empty()) << c.what;
        for (std::size_t k = 0; k < path.entries.size(); ++k) {
            EXPECT_EQ(path.entries[k].first, k == 0) << c.what;
            EXPECT_EQ(path.entries[k].last, k + 1 == path.entries.size()) << c.what;
            EXPECT_EQ(path.entries[k].segments, path.routes.rows[k]) << c.what;
        }
    }
}

TEST(StoryReadingPath, LanesOfTheShownRows) {
    StoryGraph graph = story();
    auto rows = StoryRow::sequence(graph);
    // All rows: a→c spans rows 1–4, b→c 2–4, c→e 4–7, d→e 5–7.
    StoryReadingPath path(graph, rows, std::nullopt, rowOf(rows, "node-a"), std::nullopt);
    // Lanes count from 1. On c's row b→c ends in lane 1 and a→c in lane 2, and c→e starts in lane
    // 2 on that same row, so a lane is free again on the row where a link ends. That leaves lane 1
    // for d→e, and two lanes are enough. "bc1e" reads as link b→c, lane 1, ending here.
    EXPECT_EQ(path.routes.laneCount, 2);
    std::vector<std::string> atC;
    for (const auto& s : path.entries[4].segments)
        atC.push_back(s.link.from + s.link.to + std::to_string(s.lane) + (s.starts ? "s" : "") + (s.ends ? "e" : ""));
    EXPECT_EQ(atC, (std::vector<std::string>{"bc1e", "ac2e", "ce2s"}));

    // With c expanded its three links go first; d→e, the one left, still finds a lane.
    StoryReadingPath open(graph, rows, std::nullopt, rowOf(rows, "node-a"), "node-c");
    // Being placed earlier moves c→e from lane 2 to lane 1. It overlaps d→e on rows 5 to 7, so d→e
    // has to take lane 2.
    std::vector<std::string> atD;
    for (const auto& s : open.entries[5].segments) atD.push_back(s.link.from + s.link.to + std::to_string(s.lane));
    EXPECT_EQ(atD, (std::vector<std::string>{"ce1", "de2"}));

    // Five links over the same rows: four lanes, the fifth not drawn.
    for (Relation r : {Relation::depend, Relation::answer, Relation::refute, Relation::echo}) graph.links.push_back({"a", "b", r, ""});
    graph.links.push_back({"a", "b", Relation::cause, ""});
    StoryReadingPath crowded(graph, rows, std::nullopt, rowOf(rows, "node-a"), std::nullopt);
    EXPECT_EQ(crowded.routes.laneCount, 4);
    // The link a→c also starts on this row, but the four arcs to b have used up the lanes, so it
    // is left out here as well.
    EXPECT_EQ(crowded.entries[1].segments.size(), 4u) << "a holds the four arcs to b that fit";
}

TEST(StoryReadingPath, SteppingWrapsAndComparesTimesByDirection) {
    StoryGraph graph = story();
    auto rows = StoryRow::sequence(graph);
    struct Case {
        std::optional<Lens> lens;
        std::string current;
        bool next;
        std::string expected;
    };
    // Cause matches a (2), c (10) and d (15); emotion matches b (5) and e (22). Next from a header
    // accepts a time equal to the chapter's start, and previous needs an earlier one: from chapter
    // 1 at 10, next is c and previous is a. Without the strict side, c would answer in both
    // directions.
    const std::vector<Case> cases{
        {Lens::cause, "node-d", true, "a"},       // the last match wraps to the first
        {Lens::cause, "node-a", false, "d"},      // and the first to the last
        {Lens::cause, "node-c", true, "d"},
        {Lens::cause, "chapter-1", true, "c"},    // a match at the chapter's start is next
        {Lens::cause, "chapter-1", false, "a"},   // but never previous
        {Lens::cause, "chapter-0", false, "d"},   // nothing before: the last of all
        {Lens::cause, "chapter-2", true, "a"},    // nothing after: the first of all
        {Lens::cause, "node-b", true, "c"},       // off the lens: by time
        {Lens::emotion, "node-b", true, "e"},
        {Lens::emotion, "node-e", true, "b"},
        {Lens::rhythm, "node-a", true, "none"},
        {Lens::rhythm, "node-a", false, "none"},
    };
    for (const Case& c : cases) {
        StoryRow current = rowOf(rows, c.current);
        StoryReadingPath path(graph, rows, c.lens, current, std::nullopt);
        auto node = path.adjacent(current, c.next);
        EXPECT_EQ(node ? node->id : "none", c.expected) << c.current << (c.next ? " next" : " previous");
    }
    // One match answers both ways.
    graph.nodes.resize(1);
    StoryReadingPath single(graph, rows, Lens::cause, rowOf(rows, "node-a"), std::nullopt);
    EXPECT_EQ(single.adjacent(rowOf(rows, "node-a"), true)->id, "a");
    EXPECT_EQ(single.adjacent(rowOf(rows, "node-a"), false)->id, "a");
}

} // namespace
} // namespace velbo
