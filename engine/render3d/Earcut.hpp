#pragma once

#include "Vectors.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velbo {

// Ear-clipping triangulation of flat polygons (y up). The result holds three 0-based
// point numbers per triangle, each triangle counter-clockwise whatever the rings'
// orientation; rings that cross themselves are cured or split rather than refused, and
// degenerate rings give few or no triangles. Never fails.
namespace Earcut {

// One ring without holes. A last point equal to the first (a closed ring) is dropped.
std::vector<std::int64_t> triangulate(std::span<const Vec2> ring);

// A ring with holes: `points` holds the outer ring, then each hole's ring;
// holeStarts[k] is the number of hole k's first point (ascending). Point numbers in
// the result count through all rings. Holes are bridged into the outer ring, then
// the ring is cut as above.
std::vector<std::int64_t> triangulate(std::span<const Vec2> points, std::span<const std::size_t> holeStarts);

} // namespace Earcut

} // namespace velbo
