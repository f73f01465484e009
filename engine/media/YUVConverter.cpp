/*
 * Converts a BGRA picture to planar YUV 4:2:0 in horizontal bands that run in parallel, one
 * swscale context per band. The constructor fixes the layout for one frame size and keeps it in
 * two lists with matching indexes, first rows and contexts. For each frame, convert has the worker
 * group look up a band in both and write its own rows of the three planes.
 */
#include "YUVConverter.hpp"

#include "engine/base/RuzodiError.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace velbo {

YUVConverter::YUVConverter(int width, int height, int threads)
    : width_(width), height_(height), workers_(std::max(1, std::min(threads > 0 ? threads : WorkerGroup::cores(), height / 16))) {
    int count = std::clamp(height / 16, 1, workers_.threads());
    // Rows per band, divided rounding up, then made even so that no 2×2 chroma block straddles two
    // bands: 1080 rows in 8 bands give 135, then 136, with 128 left for the last.
    int rows = ((height + count - 1) / count + 1) & ~1;
    for (int top = 0; top < height; top += rows) {
        int h = std::min(rows, height - top);
        SwsContext* c = sws_getContext(width, h, AV_PIX_FMT_BGRA, width, h, AV_PIX_FMT_YUV420P, SWS_AREA | SWS_ACCURATE_RND,
                                       nullptr, nullptr, nullptr);
        if (!c) {
            // The destructor does not run when the constructor throws, so the contexts made so far
            // are freed here.
            for (SwsContext* b : bands_) sws_freeContext(b);
            throw RuzodiError("Cannot create H.264 input");
        }
        // Full-range RGB in, BT.709 limited-range YUV out.
        sws_setColorspaceDetails(c, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        bands_.push_back(c);
        tops_.push_back(top);
    }
}

YUVConverter::~YUVConverter() {
    for (SwsContext* b : bands_) sws_freeContext(b);
}

void YUVConverter::convert(const PixelFrame& frame, std::uint8_t* const planes[], const int strides[]) {
    if (frame.width != width_ || frame.height != height_) throw RuzodiError("Cannot convert a frame of another size");
    // One reference and `this`: within std::function's own storage, no allocation.
    struct Job {
        const PixelFrame& frame;
        std::uint8_t* const* planes;
        const int* strides;
    } job{frame, planes, strides};
    workers_.run(bands(), [this, &job](int band, int) {
        int top = tops_[static_cast<size_t>(band)];
        int h = (band + 1 < bands() ? tops_[static_cast<size_t>(band) + 1] : height_) - top;
        const std::uint8_t* src[4] = {job.frame.row(top), nullptr, nullptr, nullptr};
        int srcStride[4] = {static_cast<int>(job.frame.stride()), 0, 0, 0};
        std::uint8_t* dst[4] = {job.planes[0] + static_cast<std::ptrdiff_t>(top) * job.strides[0],
                                job.planes[1] + static_cast<std::ptrdiff_t>(top / 2) * job.strides[1],
                                job.planes[2] + static_cast<std::ptrdiff_t>(top / 2) * job.strides[2], nullptr};
        int dstStride[4] = {job.strides[0], job.strides[1], job.strides[2], 0};
        // The context was made for h rows, so the slice starts at 0; the band's place is already
        // in the pointers.
        sws_scale(bands_[static_cast<size_t>(band)], src, srcStride, 0, h, dst, dstStride);
    });
}

} // namespace velbo
