#pragma once

#include "engine/base/PixelBuffer.hpp"
#include "engine/base/PixelBufferPool.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace velbo {

// The copy of a frame that the stage paints: the frame shrunk to fit the stage's device
// pixels (`stage`, from StageExtent), by a box filter on a few threads the previews
// share, never on the UI thread. Nothing when the stage is unknown or the frame is not
// larger than what it shows: the stage then paints the frame itself.
std::shared_ptr<const PixelBuffer> stageCopy(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                                             std::pair<int, int> stage);
inline std::shared_ptr<const PixelBuffer> stageCopy(const PixelBuffer& frame, std::pair<int, int> stage) {
    return stageCopy(frame.bytes.data(), frame.width, frame.height, frame.stride(), stage);
}

// The buffers preview frames (drawn or decoded) are copied into and reused from: they
// come and go at the playback rate, 33 MB each at 4K.
const std::shared_ptr<PixelBufferPool>& previewBuffers();

} // namespace velbo
