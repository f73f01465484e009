/*
 * Checks Earcut::triangulate by measuring what its triangles cover, not by comparing exact index
 * lists, so a different but equally valid cut still passes. Generated rings go in, and the
 * returned indices, three to a triangle, go through cover() for range, winding and summed area.
 * coverageFaults() then samples random points and compares the triangles with an even-odd test of
 * the rings, which catches an overlap that happens to cancel a gap. Self-crossing rings get weaker
 * checks, since no single area is right for them.
 */
#include "engine/render3d/Earcut.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velbo {
namespace {

constexpr double pi = 3.141592653589793;

// Twice the signed area of a ring (positive counter-clockwise).
double ringArea(std::span<const Vec2> ring) {
    double sum = 0;
    // j trails i by one and starts at the last point, so the closing edge is included. An empty
    // ring wraps size() - 1 round, but the loop body never runs and the result is 0.
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        sum += ring[j].x * ring[i].y - ring[i].x * ring[j].y;
    // Halving gives the signed area itself: the unit square's cross products sum to 2 and the
    // result is 1, or -1 when it runs clockwise.
    return sum / 2;
}

// The area is signed, so a clockwise triangle takes away from it as well as being counted.
struct Cover {
    double area = 0;
    std::size_t clockwise = 0; // triangles that are not counter-clockwise
    bool indicesInRange = true;
};

Cover cover(std::span<const Vec2> points, const std::vector<std::int64_t>& triangles) {
    Cover c;
    for (std::size_t k = 0; k + 2 < triangles.size(); k += 3) {
        for (std::size_t m = 0; m < 3; ++m)
            c.indicesInRange &= triangles[k + m] >= 0 && static_cast<std::size_t>(triangles[k + m]) < points.size();
        // Leaves before points is indexed with a bad value; the totals then hold just the
        // triangles before this one.
        if (!c.indicesInRange) return c;
        Vec2 a = points[static_cast<std::size_t>(triangles[k])], b = points[static_cast<std::size_t>(triangles[k + 1])],
             d = points[static_cast<std::size_t>(triangles[k + 2])];
        double area = ((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y)) / 2;
        c.area += area;
        // Adds 0 or 1. A triangle of zero area does not count as clockwise.
        c.clockwise += area < 0;
    }
    return c;
}

// Even-odd inside test over every ring.
bool inside(const std::vector<std::vector<Vec2>>& rings, Vec2 p) {
    // Flips at each edge crossed by a ray running from p towards greater x, so a hole's edges turn
    // the answer back to false. The two y comparisons must differ before the division, which rules
    // out horizontal edges and a zero divisor.
    bool in = false;
    for (const auto& ring : rings)
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
            if ((ring[i].y > p.y) != (ring[j].y > p.y) &&
                p.x < (ring[j].x - ring[i].x) * (p.y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
                in = !in;
    return in;
}

// Sample points of the rings' bounding box that are covered by a number of triangles
// other than one inside the polygon and none outside it. A valid triangulation has none;
// overlapping or missing triangles show here even where the signed areas still add up.
std::size_t coverageFaults(const std::vector<std::vector<Vec2>>& rings, std::span<const Vec2> points,
                           const std::vector<std::int64_t>& triangles) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (Vec2 p : points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    std::size_t faults = 0;
    // A fixed seed gives the same 1500 points on each run, so a failure can be repeated.
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits divided by 2^53 give a double from 0 up to but not including 1, with no
        // rounding.
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int s = 0; s < 1500; ++s) {
        Vec2 p{minX + (maxX - minX) * next(), minY + (maxY - minY) * next()};
        int covered = 0;
        for (std::size_t k = 0; k + 2 < triangles.size(); k += 3) {
            auto at = [&](std::size_t m) { return points[static_cast<std::size_t>(triangles[k + m])]; };
            Vec2 a = at(0), b = at(1), c = at(2);
            // Positive when p lies to the left of the line from u to v.
            auto side = [&](Vec2 u, Vec2 v) { return (v.x - u.x) * (p.y - u.y) - (p.x - u.x) * (v.y - u.y); };
            // Three strict tests: a point exactly on an edge is in neither neighbour, and a
            // clockwise triangle covers nothing.
            covered += side(a, b) > 0 && side(b, c) > 0 && side(c, a) > 0;
        }
        faults += covered != (inside(rings, p) ? 1 : 0);
    }
    return faults;
}

// A wavy star: concave everywhere, n points, counter-clockwise.
std::vector<Vec2> star(std::size_t n, Vec2 centre, double radius, bool clockwise = false) {
    std::vector<Vec2> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double a = 2 * pi * static_cast<double>(i) / static_cast<double>(n) * (clockwise ? -1 : 1);
        // Odd points are pulled in to 0.7 of the radius. The ripple follows the signed angle, so
        // for an even n the clockwise star has the same corners as the other, walked backwards.
        double r = radius * (i % 2 ? 0.7 : 1.0) * (1 + 0.1 * std::sin(7 * a));
        out[i] = {centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
    }
    return out;
}

// A strip wound three times round a spiral: deeply concave, 2n points.
std::vector<Vec2> spiral(std::size_t n) {
    // The outer edge runs outwards at radius 10 + 3a, then the inner edge comes back at 8 + 3a,
    // leaving a strip 2 wide. A turn adds 6π, about 18.8, to the radius, so the windings stay
    // apart. n must be at least 2 because n - 1 divides.
    std::vector<Vec2> out;
    for (std::size_t i = 0; i < n; ++i) {
        double a = 6 * pi * static_cast<double>(i) / static_cast<double>(n - 1);
        out.push_back({(10 + 3 * a) * std::cos(a), (10 + 3 * a) * std::sin(a)});
    }
    // Tests before it decrements, so the unsigned i runs from n - 1 down to 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        double a = 6 * pi * static_cast<double>(i) / static_cast<double>(n - 1);
        out.push_back({(8 + 3 * a) * std::cos(a), (8 + 3 * a) * std::sin(a)});
    }
    return out;
}

TEST(EarcutTest, SimpleRingsCoverTheirAreaCounterClockwise) {
    std::vector<Vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<Vec2> reversed(square.rbegin(), square.rend());
    std::vector<Vec2> closed = square;
    closed.push_back(square[0]);
    std::vector<Vec2> notch{{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}};
    struct Case {
        std::string name;
        std::vector<Vec2> ring;
        std::size_t triangles;
        double area;
    };
    // A simple ring of n points takes n - 2 triangles, so the notch of 5 gives 3. Expected areas
    // are positive whichever way the ring runs, hence the negated area of the clockwise star.
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"two points", {{0, 0}, {1, 1}}, 0, 0},
        {"collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0, 0},
        {"all one point", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0, 0},
        {"square", square, 2, 1},
        {"clockwise square", reversed, 2, 1},
        {"closed square", closed, 2, 1},
        {"concave", notch, 3, ringArea(notch)},
        {"star of 40 (no hashing)", star(40, {0, 0}, 3), 38, ringArea(star(40, {0, 0}, 3))},
        {"star of 500 (hashing)", star(500, {5, -2}, 100), 498, ringArea(star(500, {5, -2}, 100))},
        {"clockwise star of 500", star(500, {5, -2}, 100, true), 498, -ringArea(star(500, {5, -2}, 100, true))},
        {"spiral of 30", spiral(15), 28, ringArea(spiral(15))},
        {"spiral of 400", spiral(200), 398, ringArea(spiral(200))},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> t = Earcut::triangulate(c.ring);
        Cover got = cover(c.ring, t);
        EXPECT_EQ(t.size(), 3 * c.triangles) << c.name;
        EXPECT_TRUE(got.indicesInRange) << c.name;
        EXPECT_EQ(got.clockwise, 0u) << c.name;
        EXPECT_NEAR(got.area, c.area, 1e-9 * std::max(1.0, c.area)) << c.name;
        // Shorter rings enclose nothing, and an empty one would leave the sampling box infinite.
        if (c.ring.size() >= 3) {
            EXPECT_EQ(coverageFaults({c.ring}, c.ring, t), 0u) << c.name;
        }
    }
    // The closing point is dropped before anything else: no triangle names it.
    for (std::int64_t i : Earcut::triangulate(closed)) EXPECT_LT(i, 4);
}

TEST(EarcutTest, HolesAreLeftUncovered) {
    struct Case {
        std::string name;
        std::vector<std::vector<Vec2>> rings; // the outer ring, then holes
    };
    std::vector<Vec2> outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    std::vector<Vec2> hole{{2, 2}, {2, 4}, {4, 4}, {4, 2}};
    std::vector<Vec2> counterHole{{6, 6}, {8, 6}, {7, 8}}; // either orientation
    std::vector<Vec2> touching{{0, 5}, {2, 6}, {2, 4}};    // a corner on the outer edge
    const Case cases[] = {
        {"one hole", {outer, hole}},
        {"two holes", {outer, hole, counterHole}},
        {"hole touching the edge", {outer, touching}},
        {"star with 30 star holes", [] {
             std::vector<std::vector<Vec2>> rings{star(4000, {0, 0}, 1000)};
             for (int k = 0; k < 30; ++k) {
                 double a = 2 * pi * k / 30;
                 // Odd holes run clockwise and even ones counter-clockwise. They reach at most 33
                 // from centres about 84 apart, and the outer star stays beyond 630, so no two
                 // rings touch.
                 rings.push_back(star(200, {400 * std::cos(a), 400 * std::sin(a)}, 30, k % 2));
             }
             return rings;
         }()},
    };
    for (const Case& c : cases) {
        std::vector<Vec2> points;
        // Index in points of each hole's first point; the outer ring starts at 0 and is not
        // listed.
        std::vector<std::size_t> starts;
        double area = 0;
        std::size_t expected = 0;
        for (std::size_t r = 0; r < c.rings.size(); ++r) {
            if (r) starts.push_back(points.size());
            points.insert(points.end(), c.rings[r].begin(), c.rings[r].end());
            area += (r ? -1 : 1) * std::abs(ringArea(c.rings[r]));
            // The outer ring gives n - 2 triangles and each hole n + 2: a square with a square
            // hole takes 2 + 6 = 8. The -2 wraps as an unsigned number, and the sum wraps back.
            expected += c.rings[r].size() + (r ? 0 : -2) + (r ? 2 : 0);
        }
        std::vector<std::int64_t> t = Earcut::triangulate(points, starts);
        Cover got = cover(points, t);
        EXPECT_TRUE(got.indicesInRange) << c.name;
        EXPECT_EQ(got.clockwise, 0u) << c.name;
        EXPECT_NEAR(got.area, area, 1e-9 * area) << c.name;
        EXPECT_EQ(coverageFaults(c.rings, points, t), 0u) << c.name;
        // The count is not checked where a hole shares a point with the outer edge; area and
        // coverage still are.
        if (c.name != "hole touching the edge") {
            EXPECT_EQ(t.size(), 3 * expected) << c.name;
        }
    }
}

TEST(EarcutTest, SelfCrossingRingsStillGiveTriangles) {
    const std::vector<Vec2> cases[] = {
        {{0, 0}, {2, 2}, {2, 0}, {0, 2}},                     // a bow tie
        {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {3, 1}, {1, 3}, {0, 0}}, // doubles back inside
        {{0, 0}, {3, 0}, {3, 3}, {1, 3}, {1, -1}, {2, -1}, {2, 4}, {0, 4}},
    };
    for (const auto& ring : cases) {
        std::vector<std::int64_t> t = Earcut::triangulate(ring);
        EXPECT_FALSE(t.empty());
        EXPECT_TRUE(cover(ring, t).indicesInRange);
    }
}

} // namespace
} // namespace velbo
