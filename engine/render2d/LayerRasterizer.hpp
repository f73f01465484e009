#pragma once

#include "RenderResources.hpp"

#include "engine/model/Command.hpp"
#include "engine/model/Geometry.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace velbo {

class GPUPixelBuffer;
class MetalCanvas;
class ScenePainter;

// Draws a list of canvas commands off-screen (for the script, which gets the pixels
// back through its host function). Keeps the canvas and painter of the last size it drew.
class LayerRasterizer {
public:
    explicit LayerRasterizer(RenderResources resources);
    ~LayerRasterizer();

    // The commands drawn on a cleared width × height surface: BGRA pixels.
    std::shared_ptr<GPUPixelBuffer> render(const std::vector<Command>& commands, int width, int height);

    // The canvas of the last size drawn; none before the first.
    const MetalCanvas* canvas() const { return canvas_.get(); }

private:
    RenderResources resources_;
    std::optional<Rect> size_;
    std::unique_ptr<MetalCanvas> canvas_;
    std::unique_ptr<ScenePainter> painter_;
};

} // namespace velbo
