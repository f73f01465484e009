#pragma once

#include "RenderResources.hpp"

#include "engine/model/Command.hpp"
#include "engine/model/Geometry.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace velbo {

class GPUPixelBuffer;
class JSContext;
class JSValue;
class MetalCanvas;
class ScenePainter;

// Draws a list of canvas commands off-screen for the script and hands the pixels
// back as RGBA bytes. Keeps the canvas and painter of the last size it drew.
class LayerRasterizer : public std::enable_shared_from_this<LayerRasterizer> {
public:
    explicit LayerRasterizer(RenderResources resources);
    ~LayerRasterizer();

    // Installs __velboRasterLayerPixels (which keeps the rasteriser alive) and the
    // __zqRasterLayerPixels shim; throws "Layer.pixels: …" when the shim fails.
    void install(JSContext& context);

    // The commands drawn on a cleared width × height surface: BGRA pixels.
    std::shared_ptr<GPUPixelBuffer> render(const std::vector<Command>& commands, int width, int height);
    // The pixels as a Uint8ClampedArray of RGBA bytes, rows packed top to bottom.
    static JSValue rgba(const GPUPixelBuffer& pixels, JSContext& context);

    // The canvas of the last size drawn; none before the first.
    const MetalCanvas* canvas() const { return canvas_.get(); }

    // What __velboRasterLayerPixels does, errors as RuzodiError "Layer.pixels: …".
    JSValue pixels(JSContext& context, double width, double height, const std::string& commands);

private:
    RenderResources resources_;
    std::optional<Rect> size_;
    std::unique_ptr<MetalCanvas> canvas_;
    std::unique_ptr<ScenePainter> painter_;
};

} // namespace velbo
