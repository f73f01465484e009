/*
 * Exposes the 2D renderer to scripts as global functions. Calls for GPU work are queued on the
 * shader engine, shape and record arrays are copied into batches that the script refers to by
 * number, and layer pixels are rendered at once and returned. The functions differ in how they
 * fail: GPU calls note the error on the engine and return undefined, batch calls return -1 for
 * unusable input, and layer rendering throws into the script.
 */
#include "RenderBindings.hpp"

#include "engine/base/JSONReader.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/render2d/LayerCache.hpp"
#include "engine/render2d/LayerRasterizer.hpp"
#include "engine/render2d/RenderResources.hpp"
#include "engine/render2d/ShaderEngine.hpp"
#include "engine/render2d/ShapeBatches.hpp"
#include "engine/runtime/JSContext.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

// Wraps the native function so that scripts get a plain array of numbers instead of a typed array.
// The native function is looked up at each call, not when this text is evaluated.
constexpr const char* rasterShim =
    "globalThis.__zqRasterLayerPixels = (w,h,cmds) => {\n"
    "  const bytes = globalThis.__velboRasterLayerPixels(w,h,cmds);\n"
    "  const result = new Array(bytes.length);\n"
    "  for (let i=0; i<bytes.length; ++i) result[i] = bytes[i];\n"
    "  return result;\n"
    "}";

// Whole numbers from 1 to 16384. NaN fails the first comparison because it never equals itself,
// and infinity fails the upper limit.
bool validSide(double value) { return std::trunc(value) == value && value >= 1 && value <= 16384; }

// Reads an id leniently: a missing, NaN or infinite argument becomes 0 and a fraction is cut
// towards zero, so 7.9 gives 7. The clamp stays inside the 64-bit range, which ends near 9.22e18,
// so the cast cannot overflow.
std::int64_t idArgument(std::span<const JSValue> args, std::size_t at) {
    double value = at < args.size() ? args[at].toNumber() : 0;
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, -9.2e18, 9.2e18)));
}

} // namespace

// The first three objects are shared and their functions hold them weakly. The rasterizer is made
// here and has no other owner, so its function holds it strongly.
void RenderBindings::install(JSContext& js, const RenderResources& resources) {
    install(js, resources.sharedShaders());
    install(js, resources.sharedLayers());
    install(js, resources.sharedBatches());
    install(js, std::make_shared<LayerRasterizer>(resources));
}

void RenderBindings::install(JSContext& js, const std::shared_ptr<ShaderEngine>& shared) {
    // Each function captures this weak pointer, so a script context that outlives the engine turns
    // these calls into no-ops.
    std::weak_ptr<ShaderEngine> weak = shared;
    JSValue global = js.global();
    global.setProperty("__velboGPUEncode", js.function("__velboGPUEncode", [weak](JSContext& c, const JSValue&,
                                                                                  std::span<const JSValue> args) {
        auto engine = weak.lock();
        if (!engine) return c.undefined();
        std::string kind = args.size() > 0 ? args[0].toString().value_or("") : "";
        std::int64_t id = idArgument(args, 1);
        std::string json = args.size() > 2 ? args[2].toString().value_or("") : "";
        // An exception must not reach the script here: it is recorded on the engine with the kind
        // and id of the failed call, and the script carries on.
        try {
            engine->enqueue(kind, id, json);
        } catch (const std::exception& error) {
            engine->fail("GPU " + kind + " #" + std::to_string(id) + ": " + error.what());
        }
        return c.undefined();
    }));
    global.setProperty("__velboGPUBytes", js.function("__velboGPUBytes", [weak](JSContext& c, const JSValue&,
                                                                                std::span<const JSValue> args) {
        auto engine = weak.lock();
        if (!engine) return c.undefined();
        std::int64_t id = idArgument(args, 0);
        auto typed = args.size() > 1 ? args[1].typedArrayBytes() : std::nullopt;
        // An empty array is refused as well, since it gives nothing to upload.
        if (!typed || typed->length == 0 || !typed->bytes) {
            engine->fail("Invalid Metal buffer");
            return c.undefined();
        }
        // Copied now: later changes to the array do not reach the queued upload.
        engine->enqueueUpload(id, std::vector<std::byte>(typed->bytes, typed->bytes + typed->length));
        return c.undefined();
    }));
    global.setProperty("__velboGPURelease", js.function("__velboGPURelease", [weak](JSContext& c, const JSValue&,
                                                                                    std::span<const JSValue> args) {
        // Releasing after the engine is gone needs no action and is not an error.
        if (auto engine = weak.lock()) engine->release(idArgument(args, 0));
        return c.undefined();
    }));
}

void RenderBindings::install(JSContext& js, const std::shared_ptr<LayerCache>& shared) {
    std::weak_ptr<LayerCache> weak = shared;
    js.global().setProperty("__velboLayerAvailable", js.function("__velboLayerAvailable", [weak](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        auto cache = weak.lock();
        std::string id = args.empty() ? "undefined" : args[0].toString().value_or("undefined");
        c.clearException();
        // False both for an unknown layer and for a cache that no longer exists.
        return c.boolean(cache && cache->texture(id) != nullptr);
    }));
}

void RenderBindings::install(JSContext& js, const std::shared_ptr<ShapeBatches>& shared) {
    std::weak_ptr<ShapeBatches> weak = shared;
    JSValue global = js.global();
    global.setProperty("__velboShapes", js.function("__velboShapes", [weak](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        auto batches = weak.lock();
        // -1 tells the script that nothing was added; other results come from the batches.
        if (!batches || args.empty()) return c.number(-1);
        auto typed = args[0].typedArrayBytes();
        if (!typed || !typed->bytes) return c.number(-1);
        // The element type is not checked here: the raw bytes and their length in bytes go to
        // addShapes as they are.
        return c.number(static_cast<double>(batches->addShapes(typed->bytes, typed->length)));
    }));
    global.setProperty("__velboRecords", js.function("__velboRecords", [weak](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        auto batches = weak.lock();
        if (!batches || args.empty()) return c.number(-1);
        auto typed = args[0].typedArrayBytes();
        // Records must be a Float64Array, because the bytes are reinterpreted as doubles below.
        if (!typed || typed->type != kJSTypedArrayTypeFloat64Array || !typed->bytes) return c.number(-1);
        // The length is in bytes, so 80 bytes make 10 values. The batch gets its own copy, which
        // later writes to the array do not reach.
        std::vector<double> values(typed->length / sizeof(double));
        std::memcpy(values.data(), typed->bytes, values.size() * sizeof(double));
        return c.number(static_cast<double>(batches->addRecords(std::move(values))));
    }));
}

void RenderBindings::install(JSContext& js, const std::shared_ptr<LayerRasterizer>& rasterizer) {
    js.global().setProperty("__velboRasterLayerPixels", js.function("__velboRasterLayerPixels", [rasterizer](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        // A missing side becomes NaN, which validSide() rejects, so it is reported as an invalid
        // dimension.
        double width = args.size() > 0 ? args[0].toNumber() : std::nan("");
        double height = args.size() > 1 ? args[1].toNumber() : std::nan("");
        // Missing commands become the text "undefined", which is not JSON, so the fault comes up
        // when layerPixels() parses it.
        std::string commands = args.size() > 2 ? args[2].toString().value_or("undefined") : "undefined";
        c.clearException();
        return layerPixels(*rasterizer, c, width, height, commands);
    }));
    js.checked(js.evaluate(rasterShim, "Layer.pixels"), "Layer.pixels");
}

// Checks the size, decodes every command and only then renders, so a malformed list draws nothing.
// Each failure is rethrown with the same prefix for the script to see.
JSValue RenderBindings::layerPixels(LayerRasterizer& rasterizer, JSContext& context, double width, double height,
                                    const std::string& text) {
    try {
        // Checked as doubles, before the casts to int below, which are undefined for NaN or values
        // out of range.
        if (!validSide(width) || !validSide(height))
            throw RuzodiError("Invalid layer dimensions " + NumberText::format(width) + "\u00D7" + NumberText::format(height));
        auto document = JSONDocument::parse(text);
        std::vector<Command> commands = Command::decodeList(document->root(), JSONPath{});
        auto buffer = rasterizer.render(commands, static_cast<int>(width), static_cast<int>(height));
        return rgba(*buffer, context);
    } catch (const std::exception& error) {
        throw RuzodiError(std::string("Layer.pixels: ") + error.what());
    }
}

// Copies the rendered pixels into a new script array with the first and third byte of each pixel
// exchanged. Values are otherwise unchanged, alpha included.
JSValue RenderBindings::rgba(const GPUPixelBuffer& pixels, JSContext& context) {
    const std::uint8_t* source = pixels.data();
    size_t width = pixels.width(), height = pixels.height();
    // Four bytes a pixel with no padding: a 100 by 50 layer takes 20000 bytes.
    auto array = context.uint8ClampedArray(width * height * 4);
    if (!source || !array) throw RuzodiError("Cannot allocate layer pixels");
    std::uint8_t* out = array->second;
    for (size_t y = 0; y < height; ++y) {
        // Source rows may be longer than width * 4, so each row's start is computed from the
        // stride, while `out` simply runs on.
        const std::uint8_t* row = source + y * pixels.bytesPerRow();
        for (size_t x = 0; x < width; ++x, row += 4, out += 4) {
            // Blue comes first in the source and red first in the result: bytes 10, 20, 30, 255
            // become 30, 20, 10, 255.
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = row[3];
        }
    }
    return array->first;
}

} // namespace velbo
