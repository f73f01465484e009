#pragma once

#include <cstddef>
#include <vector>

namespace velbo {

// An axis-aligned box given by its edges; edges count as inside.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Whether some point lies in more than `limit` of the boxes: exact, and about linear
// where the boxes spread out (a grid sorts out the regions that need a closer look).
bool overlapsDeeperThan(const std::vector<Box>& boxes, std::size_t limit);

} // namespace velbo
