#pragma once

#include "PixelBuffer.hpp"
#include "WorkerGroup.hpp"

#include <memory>
#include <mutex>

namespace velbo {

// Shrinks premultiplied BGRA frames by averaging the source pixels that each target
// pixel covers (a box filter), its rows shared out over a few threads of its own. The
// Studio shows a 4K frame on a stage of a few hundred thousand device pixels: shrunk
// here, off the UI thread, painting it costs what the stage costs. Safe to call from
// several threads; calls take turns.
class BoxScaler {
public:
    // `threads` as WorkerGroup takes them.
    explicit BoxScaler(int threads = 0);

    // The size `width` × `height` fits inside with its aspect kept, at most `boxWidth`
    // × `boxHeight` (each side at least 1): where a frame lands on a stage.
    static std::pair<int, int> fit(int width, int height, int boxWidth, int boxHeight);

    // `source` shrunk to `width` × `height`; nothing when that is not smaller on both
    // sides (the source is then shown as it is) or a size is empty.
    std::shared_ptr<const PixelBuffer> shrink(const std::uint8_t* source, int sourceWidth, int sourceHeight,
                                              std::size_t sourceStride, int width, int height);
    std::shared_ptr<const PixelBuffer> shrink(const PixelBuffer& source, int width, int height) {
        return shrink(source.bytes.data(), source.width, source.height, source.stride(), width, height);
    }

private:
    WorkerGroup workers_;
    std::mutex turn_;
};

} // namespace velbo
