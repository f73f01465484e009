/*
 * Checks how story links become arcs in lanes beside a list of node rows. Each case hands
 * StoryRoutes the row ids, the links, a selected node and a lane limit, then compares a text
 * picture of the rows and the number of lanes used. The picture comes from drawn(), so a wrong
 * lane, start, end or placement order shows up as a plain string difference.
 */
#include "studio/preview/StoryRoutes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velbo {
namespace {

using Relation = StoryGraph::Relation;

StoryGraph::Link link(const std::string& from, const std::string& to, Relation relation = Relation::cause) {
    return {from, to, relation, ""};
}

// Every row's pieces as "from>to lane" with s where the arc starts and e where it ends,
// rows joined by " | ".
std::string drawn(const StoryRoutes& routes) {
    std::string out;
    for (std::size_t r = 0; r < routes.rows.size(); ++r) {
        // An empty row puts nothing between its bars but still counts: three empty rows give " |
        // | ".
        if (r) out += " | ";
        for (std::size_t k = 0; k < routes.rows[r].size(); ++k) {
            const auto& s = routes.rows[r][k];
            if (k) out += ", ";
            out += s.link.from + ">" + s.link.to + " " + std::to_string(s.lane) + (s.starts ? "s" : "") + (s.ends ? "e" : "");
        }
    }
    return out;
}

// Ids equal their row numbers, so "1>3 2s" reads as an arc from row 1 to row 3 in lane 2.
std::vector<std::string> ids(int count) {
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k) out.push_back(std::to_string(k));
    return out;
}

TEST(StoryRoutes, LanesAndPiecesPerRow) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        std::vector<StoryGraph::Link> links;
        std::optional<std::string> selected;
        // The highest number of lanes. Lanes count from 1, and a link that finds none free is left
        // out.
        int limit;
        std::string rows;
        int lanes;
    };
    // With limit 1 and links 0>2, 1>3 and 2>3, the shortest, 2>3, takes lane 1 first. 0>2 meets it
    // just in row 2, where one ends and the other starts, so they share the lane; 1>3 overlaps
    // both and is dropped. Pieces within a row stand in placement order, hence "2>3 1s, 0>2 1e".
    const std::vector<Case> cases{
        {"an arc may start in the lane where another ends", ids(5), {link("0", "2"), link("2", "4")}, std::nullopt, 4,
         "0>2 1s | 0>2 1 | 0>2 1e, 2>4 1s | 2>4 1 | 2>4 1e", 1},
        {"equal spans: the earlier start is placed first", ids(4), {link("1", "3"), link("0", "2")}, std::nullopt, 4,
         "0>2 1s | 0>2 1, 1>3 2s | 0>2 1e, 1>3 2 | 1>3 2e", 2},
        {"the shorter span is placed first", ids(4), {link("0", "3"), link("1", "2")}, std::nullopt, 4,
         "0>3 2s | 1>2 1s, 0>3 2 | 1>2 1e, 0>3 2 | 0>3 2e", 2},
        {"a link of the selected node goes first, however long", ids(5), {link("0", "1"), link("2", "3"), link("0", "4")},
         "4", 4, "0>4 1s, 0>1 2s | 0>4 1, 0>1 2e | 0>4 1, 2>3 2s | 0>4 1, 2>3 2e | 0>4 1e", 2},
        {"equal in every key: link order", ids(3), {link("0", "2", Relation::echo), link("0", "2", Relation::cause)},
         std::nullopt, 4, "0>2 1s, 0>2 2s | 0>2 1, 0>2 2 | 0>2 1e, 0>2 2e", 2},
        {"five over the same rows, four lanes", ids(2),
         {link("0", "1", Relation::cause), link("0", "1", Relation::depend), link("0", "1", Relation::answer),
          link("0", "1", Relation::refute), link("0", "1", Relation::echo)},
         std::nullopt, 4, "0>1 1s, 0>1 2s, 0>1 3s, 0>1 4s | 0>1 1e, 0>1 2e, 0>1 3e, 0>1 4e", 4},
        {"a link past the limit is dropped and leaves the lanes as they were", ids(4),
         {link("0", "2"), link("1", "3"), link("2", "3")}, std::nullopt, 1, "0>2 1s | 0>2 1 | 2>3 1s, 0>2 1e | 2>3 1e", 1},
        {"limit 0 draws nothing", ids(3), {link("0", "2")}, std::nullopt, 0, " |  | ", 0},
        {"backwards, within one row, or to no row: nothing", ids(4), {link("3", "1"), link("2", "2"), link("0", "x")},
         std::nullopt, 4, " |  |  | ", 0},
        {"a repeated id counts at its last row", {"a", "b", "a", "c"}, {link("b", "a"), link("a", "b"), link("a", "c")},
         std::nullopt, 4, " | b>a 1s | b>a 1e, a>c 1s | a>c 1e", 1},
        {"rows without a node keep their place", {"", "a", "", "b"}, {link("a", "b")}, std::nullopt, 4,
         " | a>b 1s | a>b 1 | a>b 1e", 1},
        {"no rows", {}, {link("a", "b")}, std::nullopt, 4, "", 0},
    };
    for (const Case& c : cases) {
        StoryRoutes routes(c.ids, c.links, c.selected, c.limit);
        // Rows that draw nothing are still present, so an index means the same row in ids and in
        // rows.
        EXPECT_EQ(routes.rows.size(), c.ids.size()) << c.what;
        EXPECT_EQ(drawn(routes), c.rows) << c.what;
        EXPECT_EQ(routes.laneCount, c.lanes) << c.what;
    }
}

} // namespace
} // namespace velbo
