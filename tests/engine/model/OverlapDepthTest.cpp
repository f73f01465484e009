/*
 * Checks that overlapsDeeperThan reports whether some point lies in more than a given number of
 * boxes. The helpers build box lists of known depth, and one table joins them into cases, each
 * pairing a limit with the expected answer. Edges count as inside, and the limit is exclusive, so
 * 127 stacked boxes do not exceed 127 but 128 do.
 */
#include "engine/model/OverlapDepth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velbo {
namespace {

std::vector<Box> copies(Box box, int count) { return std::vector<Box>(static_cast<size_t>(count), box); }

// Boxes 1 wide, each overlapping the next: no point lies in more than two.
std::vector<Box> chain(int count, double y = 0) {
    std::vector<Box> out;
    // Box 0 ends at 1 and box 1 starts at 0.6, so they overlap; box 2 starts at 1.2, clear of box
    // 0.
    for (int i = 0; i < count; ++i) out.push_back({i * 0.6, y, i * 0.6 + 1, y + 1});
    return out;
}

std::vector<Box> operator+(std::vector<Box> a, const std::vector<Box>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OverlapDepthTest, FindsTheDeepestPoint) {
    double inf = INFINITY, nan = NAN;
    struct Case {
        std::string name;
        std::vector<Box> boxes;
        std::size_t limit;
        bool deeper;
    };
    // In the crowded cases the spot near x = 9000 also lies in two chain boxes: 127 + 2 exceeds
    // 127, while 125 + 2 only equals it.
    std::vector<Case> cases{
        {"none", {}, 0, false},
        {"128 on one spot", copies({0, 0, 1, 1}, 128), 127, true},
        {"127 on one spot", copies({0, 0, 1, 1}, 127), 127, false},
        {"boxes meeting at an edge share it", {{0, 0, 1, 1}, {1, 0, 2, 1}}, 1, true},
        {"boxes meeting at a corner share it", {{0, 0, 1, 1}, {1, 1, 2, 2}, {1, 0, 2, 1}}, 2, true},
        {"boxes apart", {{0, 0, 1, 1}, {1.5, 0, 2, 1}}, 1, false},
        {"a long chain is two deep", chain(20000), 2, false},
        {"a long chain is more than one deep", chain(20000), 1, true},
        // A dense spot far from the rest, found through the grid.
        {"a chain with a crowded spot", chain(20000) + copies({9000, 0.2, 9000.1, 0.3}, 127), 127, true},
        {"a chain with a spot just under", chain(20000) + copies({9000, 0.2, 9000.1, 0.3}, 125), 127, false},
        // Crowded cells whose boxes do not meet: only the sweep tells.
        {"thin boxes side by side", [] {
             std::vector<Box> out;
             // Each box is 0.0004 wide at a spacing of 0.001, so neighbours never touch. The chain
             // lies at y 5 to 6, away from them, and sets the depth of two.
             for (int i = 0; i < 300; ++i) out.push_back({i * 1e-3, 0, i * 1e-3 + 4e-4, 1});
             return out + chain(1000, 5);
         }(), 2, false},
        {"boxes far larger than the cells", copies({-1e6, -1e6, 1e6, 1e6}, 100) + chain(2000), 102, false},
        {"boxes far larger than the cells, deep", copies({-1e6, -1e6, 1e6, 1e6}, 100) + chain(2000), 101, true},
        {"boxes with NaN edges hold nothing", copies({nan, 0, 1, 1}, 200) + copies({0, 0, 1, 1}, 2), 2, false},
        {"an unbounded box holds everything", copies({0, 0, 1, 1}, 127) + std::vector<Box>{{-inf, -inf, inf, inf}}, 127, true},
    };
    for (const Case& c : cases) EXPECT_EQ(overlapsDeeperThan(c.boxes, c.limit), c.deeper) << c.name;
}

} // namespace
} // namespace velbo
