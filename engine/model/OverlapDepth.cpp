#include "OverlapDepth.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>

namespace velbo {

namespace {

// Range add, maximum over everything.
class MaxTree {
public:
    explicit MaxTree(std::size_t leaves) : n_(leaves), max_(4 * leaves, 0), add_(4 * leaves, 0) {}
    void add(std::size_t lo, std::size_t hi, int value) { add(1, 0, n_ - 1, lo, hi, value); }
    int max() const { return max_[1]; }

private:
    void add(std::size_t node, std::size_t l, std::size_t r, std::size_t lo, std::size_t hi, int value) {
        if (hi < l || r < lo) return;
        if (lo <= l && r <= hi) {
            max_[node] += value;
            add_[node] += value;
            return;
        }
        std::size_t mid = (l + r) / 2;
        add(2 * node, l, mid, lo, hi, value);
        add(2 * node + 1, mid + 1, r, lo, hi, value);
        max_[node] = std::max(max_[2 * node], max_[2 * node + 1]) + add_[node];
    }

    std::size_t n_;
    std::vector<int> max_, add_;
};

} // namespace

namespace {

// The exact answer: a sweep over x with a segment tree over the y edges.
bool sweepDeeperThan(const std::vector<Box>& boxes, std::size_t limit) {
    if (boxes.size() <= limit) return false;
    std::vector<double> ys;
    ys.reserve(boxes.size() * 2);
    for (const Box& b : boxes) {
        ys.push_back(b.y0);
        ys.push_back(b.y1);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    auto index = [&](double y) { return static_cast<std::uint32_t>(std::lower_bound(ys.begin(), ys.end(), y) - ys.begin()); };

    struct Event {
        double x;
        int delta; // +1 opens a box, −1 closes one; openings first where x ties
        std::uint32_t lo, hi;
    };
    std::vector<Event> events;
    events.reserve(boxes.size() * 2);
    for (const Box& b : boxes) {
        std::uint32_t lo = index(b.y0), hi = index(b.y1);
        events.push_back({b.x0, +1, lo, hi});
        events.push_back({b.x1, -1, lo, hi});
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.x < b.x || (a.x == b.x && a.delta > b.delta); });
    MaxTree tree(ys.size());
    for (const Event& e : events) {
        tree.add(e.lo, e.hi, e.delta);
        if (e.delta > 0 && static_cast<std::size_t>(tree.max()) > limit) return true;
    }
    return false;
}

} // namespace

bool overlapsDeeperThan(const std::vector<Box>& boxes, std::size_t limit) {
    if (boxes.size() <= limit) return false;
    // A box with a NaN edge holds no point (and would break the sorting); an
    // infinite one is left to the sweep.
    std::vector<Box> finite;
    finite.reserve(boxes.size());
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Box& b : boxes) {
        if (!(b.x0 <= b.x1) || !(b.y0 <= b.y1)) continue;
        finite.push_back(b);
        x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0), x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
    }
    if (finite.size() <= limit) return false;
    if (!std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) return sweepDeeperThan(finite, limit);

    // First a grid of about two cells a box: a cell touched by no more than `limit`
    // boxes holds no point deeper than that. Only the boxes that touch a fuller cell
    // go on to the sweep, which is exact.
    double n = static_cast<double>(finite.size());
    double w = x1 - x0, h = y1 - y0;
    double cell = std::max({std::sqrt(w * h / (2 * n)), std::max(w, h) / (2 * n), 1e-300});
    auto columns = static_cast<std::size_t>(std::min(w / cell, 4 * n)) + 1;
    auto rows = static_cast<std::size_t>(std::min(h / cell, 4 * n)) + 1;
    if (columns * rows > 8 * finite.size() + 64) return sweepDeeperThan(finite, limit);
    auto column = [&](double x) { return std::min(static_cast<std::size_t>((x - x0) / cell), columns - 1); };
    auto row = [&](double y) { return std::min(static_cast<std::size_t>((y - y0) / cell), rows - 1); };
    std::vector<std::uint32_t> counts(columns * rows, 0);
    std::size_t work = 0, budget = 256 * finite.size() + 4096;
    std::uint32_t fullest = 0;
    for (const Box& b : finite) {
        std::size_t c0 = column(b.x0), c1 = column(b.x1), r0 = row(b.y0), r1 = row(b.y1);
        work += (c1 - c0 + 1) * (r1 - r0 + 1);
        if (work > budget) return sweepDeeperThan(finite, limit); // boxes far larger than cells
        for (std::size_t r = r0; r <= r1; ++r)
            for (std::size_t c = c0; c <= c1; ++c) fullest = std::max(fullest, ++counts[r * columns + c]);
    }
    if (fullest <= limit) return false;
    std::vector<Box> crowded;
    for (const Box& b : finite) {
        std::size_t c0 = column(b.x0), c1 = column(b.x1), r0 = row(b.y0), r1 = row(b.y1);
        bool full = false;
        for (std::size_t r = r0; r <= r1 && !full; ++r)
            for (std::size_t c = c0; c <= c1 && !full; ++c) full = counts[r * columns + c] > limit;
        if (full) crowded.push_back(b);
    }
    return sweepDeeperThan(crowded, limit);
}

} // namespace velbo
