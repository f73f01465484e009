#pragma once

#include "engine/model/DrawingState.hpp"
#include "engine/model/Geometry.hpp"
#include "engine/model/Paint.hpp"
#include "engine/model/Path.hpp"
#include "engine/model/PlaneProjection.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velbo {

class GPUImage;
class GPUBuffer;

// One frame's (or one offscreen layer's) 2D picture in a form the GPU draws
// directly: one shared array of points, draws that refer to ranges of it, and the
// clip masks built so far. Paths become triangle fans counted in the stencil and a
// cover painted where the count says so; nothing is triangulated. Coordinates are
// target pixels, y down, origin top-left.
class DisplayList {
public:
    struct Range {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::uint32_t count() const { return end - start; }
        bool empty() const { return start == end; }
        friend bool operator==(const Range&, const Range&) = default;
    };

    struct ClipMask {
        Range fan;
        Range cover;
        friend bool operator==(const ClipMask&, const ClipMask&) = default;
    };

    // A rectangle, rounded rectangle or ellipse, filled or stroked, in local units:
    // drawn as one quad whose fragment program finds its coverage from a signed
    // distance, with no stencil pass and no need for multisampling.
    struct SimpleShape {
        enum class Kind : std::uint8_t { box, ellipse };
        Kind kind = Kind::box;
        Rect rect; // positive width and height
        // Corner radii of a box (top-left, top-right, bottom-right, bottom-left), each
        // already clamped to half the shorter side.
        std::array<double, 4> radii{};
        // The width of the stroke around the outline; 0 fills.
        double stroke = 0;
        // Unrounded corners of a stroked box end in sharp (mitred) corners, else round.
        bool mitred = true;

        // The same outline as a general path: the filled shape, or its stroke.
        Path path() const;
    };

    // One simple shape as the canvas draws it: five vectors, (a, c, tx, kind),
    // (b, d, ty, half the stroke width), (centre x, centre y, half width, half height),
    // the radii, and the premultiplied colour. Kinds: 0 a box with round stroke corners,
    // 1 a box with mitred stroke corners, 2 an ellipse.
    using ShapeInstance = std::array<Float4, 5>;

    struct Draw {
        Range fan;
        Range cover;
        bool evenOdd = false;
        std::vector<Float4> uniforms;
        std::shared_ptr<GPUImage> texture;
        bool decode = false; // the texture is sampled through its sRGB view
        double blur = 0; // Gaussian standard deviation in target pixels
        Rect region;     // integral pixel rectangle the draw can touch, blur margin included
        bool backdrop = false;
        std::optional<std::vector<Draw>> children;
        std::optional<Rect> sourceRegion;
        std::uint32_t blend = 0;
        Float4 grade{1, 0, 0, 0};
        std::shared_ptr<GPUBuffer> batch; // 48-byte shape instances
        std::optional<ClipMask> clip;
        // A simple shape drawn by coverage; `uniforms` hold its paint.
        std::optional<ShapeInstance> shape;

        // The paint is one premultiplied colour, `uniforms[0]`, not a gradient.
        bool solid() const { return uniforms.size() == 1 && uniforms[0][3] >= 0; }
    };

    using Vec2 = std::array<float, 2>;

    explicit DisplayList(Rect size = {}) : size_(size) {}

    const Rect& size() const { return size_; }
    // Projected nodes draw their subtree into the plane's own bounds for a while.
    void setSize(const Rect& size) { size_ = size; }
    const std::vector<Vec2>& points() const { return points_; }
    const std::vector<Draw>& draws() const { return draws_; }
    std::vector<Draw>& draws() { return draws_; }

    // Where drawing starts and the colour the target is cleared to first: past the last
    // unclipped opaque solid fill covering the whole target, which only sets that colour.
    std::pair<size_t, std::array<float, 4>> opening() const;

    // Empties points, draws and masks; keeps the size.
    void reset();

    // The clip mask of a path already in target pixels; none when the clip leaves
    // nothing visible. Built once per path object.
    std::optional<ClipMask> mask(const std::shared_ptr<const Path>& path);

    // Appends at most one draw of `path` (in the state's local coordinates). `blur` is
    // a canvas-style blur size in local units (twice the standard deviation). `uv`,
    // when given, replaces the paint's uniforms (textured draws).
    void add(const Path& path, const Paint& style, const DrawingState& state, bool evenOdd = false, double blur = 0,
             bool backdrop = false, std::shared_ptr<GPUImage> texture = nullptr,
             std::optional<std::vector<Float4>> uv = std::nullopt);

    // Appends at most one draw of a simple shape (in the state's local coordinates)
    // that paints like `add` of its path with nonzero winding and no blur.
    void shape(const SimpleShape& shape, const Paint& style, const DrawingState& state);

    // Appends at most one instanced-shape draw.
    void batch(std::shared_ptr<GPUBuffer> buffer, const DrawingState& state);

    // Moves the draws from `from` on into one child list drawn flat offscreen and then
    // through the perspective plane, placed with `placement`'s alpha, blend and clip.
    void project(size_t from, const PlaneProjection& projection, const DrawingState& placement);

    // Wraps the draws from `from` on into one filtered group drawn offscreen first.
    void filterGroup(size_t from, double radius, double saturation, double grain, double vignette);

private:
    // Appends the fan triangles of an already transformed path; returns whether any were added.
    bool appendFan(const Path& path);
    std::vector<Draw> takeTail(size_t from);
    void appendCover(const Rect& rect);
    // Narrows `used` by the state's clip and finds that clip's mask; false when the
    // clip leaves nothing of it.
    bool clipTo(const DrawingState& state, Rect& used, std::optional<ClipMask>& clip);

    Rect size_;
    std::vector<Vec2> points_;
    std::vector<Draw> draws_;
    std::map<const Path*, std::pair<std::shared_ptr<const Path>, ClipMask>> masks_;
};

} // namespace velbo
