#include "LayerRasterizer.hpp"

#include "MetalCanvas.hpp"
#include "ScenePainter.hpp"

#include "engine/base/JSONReader.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/runtime/JSContext.hpp"

#include <cmath>

namespace velbo {

namespace {

constexpr const char* shim =
    "globalThis.__zqRasterLayerPixels = (w,h,cmds) => {\n"
    "  const bytes = globalThis.__velboRasterLayerPixels(w,h,cmds);\n"
    "  const result = new Array(bytes.length);\n"
    "  for (let i=0; i<bytes.length; ++i) result[i] = bytes[i];\n"
    "  return result;\n"
    "}";

bool validSide(double value) { return std::trunc(value) == value && value >= 1 && value <= 16384; }

} // namespace

LayerRasterizer::LayerRasterizer(RenderResources resources) : resources_(std::move(resources)) {}

LayerRasterizer::~LayerRasterizer() = default;

void LayerRasterizer::install(JSContext& js) {
    auto self = shared_from_this();
    js.global().setProperty("__velboRasterLayerPixels", js.function("__velboRasterLayerPixels", [self](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        double width = args.size() > 0 ? args[0].toNumber() : std::nan("");
        double height = args.size() > 1 ? args[1].toNumber() : std::nan("");
        std::string commands = args.size() > 2 ? args[2].toString().value_or("undefined") : "undefined";
        c.clearException();
        return self->pixels(c, width, height, commands);
    }));
    js.checked(js.evaluate(shim, "Layer.pixels"), "Layer.pixels");
}

JSValue LayerRasterizer::pixels(JSContext& context, double width, double height, const std::string& text) {
    try {
        if (!validSide(width) || !validSide(height))
            throw RuzodiError("Invalid layer dimensions " + NumberText::format(width) + "\u00D7" + NumberText::format(height));
        auto document = JSONDocument::parse(text);
        std::vector<Command> commands = Command::decodeList(document->root(), JSONPath{});
        auto buffer = render(commands, static_cast<int>(width), static_cast<int>(height));
        return rgba(*buffer, context);
    } catch (const std::exception& error) {
        throw RuzodiError(std::string("Layer.pixels: ") + error.what());
    }
}

std::shared_ptr<GPUPixelBuffer> LayerRasterizer::render(const std::vector<Command>& commands, int width, int height) {
    Rect rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (!size_ || *size_ != rect) {
        painter_.reset();
        canvas_.reset();
        size_.reset();
        canvas_ = std::make_unique<MetalCanvas>(width, height);
        painter_ = std::make_unique<ScenePainter>(resources_, *canvas_, rect);
        size_ = rect;
    }
    struct EndOfLayer {
        MetalCanvas& canvas;
        ~EndOfLayer() { canvas.endEncoding(); }
    } end{*canvas_};
    painter_->flushShaders();
    DrawingState state;
    DisplayList list = painter_->commandList(commands, rect, state, state.matrix);
    auto submission = canvas_->encodeFrame(list);
    submission->finish();
    return submission->pixels;
}

JSValue LayerRasterizer::rgba(const GPUPixelBuffer& pixels, JSContext& context) {
    const std::uint8_t* source = pixels.data();
    size_t width = pixels.width(), height = pixels.height();
    auto array = context.uint8ClampedArray(width * height * 4);
    if (!source || !array) throw RuzodiError("Cannot allocate layer pixels");
    std::uint8_t* out = array->second;
    for (size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = source + y * pixels.bytesPerRow();
        for (size_t x = 0; x < width; ++x, row += 4, out += 4) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = row[3];
        }
    }
    return array->first;
}

} // namespace velbo
