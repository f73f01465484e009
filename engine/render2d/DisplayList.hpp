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
    };

    using Vec2 = std::array<float, 2>;

    explicit DisplayList(Rect size = {}) : size_(size) {}

    const Rect& size() const { return size_; }
    // Projected nodes draw their subtree into the plane's own bounds for a while.
    void setSize(const Rect& size) { size_ = size; }
    const std::vector<Vec2>& points() const { return points_; }
    const std::vector<Draw>& draws() const { return draws_; }
    std::vector<Draw>& draws() { return draws_; }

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

    Rect size_;
    std::vector<Vec2> points_;
    std::vector<Draw> draws_;
    std::map<const Path*, std::pair<std::shared_ptr<const Path>, ClipMask>> masks_;
};

} // namespace velbo
