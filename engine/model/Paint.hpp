#pragma once

#include "Geometry.hpp"
#include "engine/base/JSONReader.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

using Float4 = std::array<float, 4>;

// The fill or stroke of a node or command: a solid colour, or a linear or radial
// gradient with stops.
struct Paint {
    struct Stop {
        std::optional<double> o, offset;
        std::optional<std::string> c, color;

        double position() const { return o ? *o : offset.value_or(0); }
        static Stop decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Stop&, const Stop&) = default;
    };

    std::optional<std::string> kind;
    std::optional<std::string> color;
    std::optional<std::vector<Stop>> stops;
    std::optional<double> x0, y0, x1, y1, r0, r1, angle, cx, cy, rx;

    static Paint solid(std::string colour) {
        Paint paint;
        paint.color = std::move(colour);
        return paint;
    }
    static Paint decode(JSONValue json, const JSONPath& path);

    // The one parser of colour texts: names, #rgb, #rgba, #rrggbb, #rrggbbaa,
    // rgb()/rgba() and hsl()/hsla(), times `alpha` (clamped to 0…1), premultiplied.
    // Throws "Unsupported color <text>" or "Bad color <text>".
    static Float4 rgba(std::string_view text, double alpha);

    // What the canvas's fragment program evaluates: one premultiplied colour for a
    // solid paint; for a gradient three header vectors (entry 0 holds the stop
    // count and −1 linear or −2 radial), then per sorted stop its position and
    // colour. `bounds` is the painted path's box in the paint's coordinates and
    // `transform` maps those to the coordinates the canvas evaluates in.
    std::vector<Float4> uniforms(double alpha, const Rect& bounds, const AffineTransform& transform) const;

    friend bool operator==(const Paint&, const Paint&) = default;
};

// A drop shadow.
struct Shadow {
    std::string color;
    std::optional<double> blur, ox, oy;

    static Shadow decode(JSONValue json, const JSONPath& path);
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

} // namespace velbo
