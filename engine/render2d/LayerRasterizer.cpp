/*
 * Renders a command list and waits for it: canvas and painter are rebuilt when the size changes,
 * the commands become a display list, and the encoded frame is finished before its pixels are
 * returned.
 */
#include "LayerRasterizer.hpp"

#include "MetalCanvas.hpp"
#include "ScenePainter.hpp"

#include "engine/base/ScopeExit.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"

namespace velbo {

LayerRasterizer::LayerRasterizer(RenderResources resources) : resources_(std::move(resources)) {}

LayerRasterizer::~LayerRasterizer() = default;

std::shared_ptr<GPUPixelBuffer> LayerRasterizer::render(const std::vector<Command>& commands, int width, int height) {
    Rect rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (!size_ || *size_ != rect) {
        // The painter goes first because it was made with a reference to the canvas. size_ stays
        // empty until both exist, so a constructor that throws leads to a rebuild on the next
        // call.
        painter_.reset();
        canvas_.reset();
        size_.reset();
        canvas_ = std::make_unique<MetalCanvas>(width, height);
        painter_ = std::make_unique<ScenePainter>(resources_, *canvas_, rect);
        size_ = rect;
    }
    ScopeExit end([this] { canvas_->endEncoding(); });
    painter_->flushShaders();
    DrawingState state;
    DisplayList list = painter_->commandList(commands, rect, state, state.matrix);
    auto submission = canvas_->encodeFrame(list);
    submission->finish();
    return submission->pixels;
}

} // namespace velbo
