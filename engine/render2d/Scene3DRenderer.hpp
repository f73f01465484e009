#pragma once

#include "DisplayList.hpp"

#include "engine/model/World.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace velbo {

class GPUImage;
class MetalCanvas;
class ShapeBatches;

// What a painter calls for a "scene3d" command: the 3D renderer behind an interface, so
// the 2D renderer never sees it. A painter makes one on its first 3D scene, through the
// factory its project's render resources hold, and keeps it for its own life.
class Scene3DRenderer {
public:
    // Paints a world texture into a display list of its pixel size.
    using Paint = std::function<DisplayList(const World::Texture&)>;
    // Makes the renderer for one painter's canvas and the project's shape batches.
    using Factory = std::function<std::unique_ptr<Scene3DRenderer>(MetalCanvas& canvas, ShapeBatches& batches)>;

    virtual ~Scene3DRenderer() = default;
    // The world drawn at width × height pixels into a texture whose work is committed on
    // the device's queue (and listed in the canvas's passes), ready for the frame.
    virtual std::shared_ptr<GPUImage> render(const World& world, std::int64_t width, std::int64_t height,
                                             const Paint& paint) = 0;
};

} // namespace velbo
