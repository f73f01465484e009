#include "PreviewPixels.hpp"

#include "engine/base/BoxScaler.hpp"

#include <algorithm>

namespace velbo {

std::shared_ptr<const PixelBuffer> stageCopy(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                                             std::pair<int, int> stage) {
    if (stage.first < 1 || stage.second < 1) return nullptr;
    // Half the cores: the renderer and the decoder keep the others busy meanwhile.
    static BoxScaler scaler(std::max(1, WorkerGroup::cores() / 2));
    const auto [w, h] = BoxScaler::fit(width, height, stage.first, stage.second);
    return scaler.shrink(pixels, width, height, stride, w, h);
}

const std::shared_ptr<PixelBufferPool>& previewBuffers() {
    // Enough spares for a steady stream of frames, few enough that idle ones cost little.
    static const auto pool = PixelBufferPool::make(2);
    return pool;
}

} // namespace velbo
