#pragma once

#include "engine/base/PixelFrame.hpp"
#include "engine/base/WorkerGroup.hpp"

#include <cstdint>
#include <vector>

struct SwsContext;

namespace velbo {

// BGRA frames to 8-bit YUV 4:2:0 in BT.709 limited range, for the H.264 encoder.
// One frame takes ~10 ms on one swscale thread at 1080p, so the picture is cut into
// horizontal bands of even height, each converted by its own swscale context on a
// small pool of threads kept for the converter's life. Chroma is the average of each
// 2×2 block, so the bands join without seams: the result equals one whole conversion.
class YUVConverter {
public:
    // `threads` 0: as many as the machine has, at most 8.
    YUVConverter(int width, int height, int threads = 0);
    ~YUVConverter();
    YUVConverter(const YUVConverter&) = delete;
    YUVConverter& operator=(const YUVConverter&) = delete;

    // Converts `frame` (width × height) into the three planes (Y, U, V) with their strides.
    void convert(const PixelFrame& frame, std::uint8_t* const planes[], const int strides[]);

    int bands() const { return static_cast<int>(tops_.size()); }

private:
    int width_, height_;
    std::vector<SwsContext*> bands_;
    std::vector<int> tops_;
    WorkerGroup workers_;
};

} // namespace velbo
