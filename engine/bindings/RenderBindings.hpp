#pragma once

#include <memory>
#include <string>

namespace velbo {

class GPUPixelBuffer;
class JSContext;
class JSValue;
class LayerCache;
class LayerRasterizer;
class RenderResources;
class ShaderEngine;
class ShapeBatches;

// The host functions through which a project's script reaches the 2D renderer while it
// describes a frame. The renderer itself never sees a script context: these functions
// turn script values into engine calls and engine results back into script values.
struct RenderBindings {
    // Every function below for the project's resources, in this order: shader engine,
    // layer cache, shape batches, layer rasteriser (a new one sharing the resources).
    // Throws what the rasteriser's shim throws.
    static void install(JSContext& context, const RenderResources& resources);

    // __velboGPUEncode, __velboGPUBytes and __velboGPURelease. They hold the engine
    // weakly and never throw into the script: failures wait for the next flush.
    static void install(JSContext& context, const std::shared_ptr<ShaderEngine>& engine);
    // __velboLayerAvailable, holding the cache weakly.
    static void install(JSContext& context, const std::shared_ptr<LayerCache>& cache);
    // __velboShapes and __velboRecords, holding the batches weakly; both refuse with -1.
    static void install(JSContext& context, const std::shared_ptr<ShapeBatches>& batches);
    // __velboRasterLayerPixels (which keeps the rasteriser alive) and the
    // __zqRasterLayerPixels shim; throws "Layer.pixels: …" when the shim fails.
    static void install(JSContext& context, const std::shared_ptr<LayerRasterizer>& rasterizer);

    // What __velboRasterLayerPixels does, errors as RuzodiError "Layer.pixels: …".
    static JSValue layerPixels(LayerRasterizer& rasterizer, JSContext& context, double width, double height,
                               const std::string& commands);
    // The pixels as a Uint8ClampedArray of RGBA bytes, rows packed top to bottom.
    static JSValue rgba(const GPUPixelBuffer& pixels, JSContext& context);
};

} // namespace velbo
