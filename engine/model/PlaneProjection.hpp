#pragma once

#include "Geometry.hpp"
#include "Paint.hpp"

#include <array>
#include <optional>
#include <vector>

namespace velbo {

struct Node;

// The perspective of a node tilted about its x or y axis: 3×3 matrices of
// column-major doubles (each column x, y, w) between a point's flat position and
// its projected homogeneous position.
struct PlaneProjection {
    using Matrix = std::array<double, 9>; // [column * 3 + row]

    Matrix forward{};
    Matrix inverse{};

    // None when the node sets neither rotateX nor rotateY; "Perspective distance
    // must be positive" for a perspective that is not a positive finite number.
    static std::optional<PlaneProjection> make(const Node& node, const AffineTransform& local,
                                               const AffineTransform& parent);
    static std::optional<PlaneProjection> make(std::optional<double> rotateX, std::optional<double> rotateY,
                                               std::optional<double> perspective, const AffineTransform& local,
                                               const AffineTransform& parent);

    // The projected rectangle clipped in front of the viewer: 0 to 8 points; none
    // when the plane is seen edge-on.
    std::vector<std::array<float, 2>> polygon(const Rect& rect) const;
    // Three vectors mapping a projected point back across the rectangle (0 to 1).
    std::array<Float4, 3> uniforms(const Rect& rect, double alpha) const;
    // The part of the flat plane that can become visible inside `rect`.
    Rect sourceBounds(const Rect& rect) const;
};

} // namespace velbo
