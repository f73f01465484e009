#include "YUVConverter.hpp"

#include "engine/base/RuzodiError.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace velbo {

YUVConverter::YUVConverter(int width, int height, int threads) : width_(width), height_(height) {
    int workers = threads > 0 ? threads : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    int count = std::clamp(height / 16, 1, workers);
    int rows = ((height + count - 1) / count + 1) & ~1;
    for (int top = 0; top < height; top += rows) {
        int h = std::min(rows, height - top);
        SwsContext* c = sws_getContext(width, h, AV_PIX_FMT_BGRA, width, h, AV_PIX_FMT_YUV420P, SWS_AREA | SWS_ACCURATE_RND,
                                       nullptr, nullptr, nullptr);
        if (!c) {
            for (SwsContext* b : bands_) sws_freeContext(b);
            throw RuzodiError("Cannot create H.264 input");
        }
        // Full-range RGB in, BT.709 limited-range YUV out.
        sws_setColorspaceDetails(c, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        bands_.push_back(c);
        tops_.push_back(top);
    }
    for (int i = 1; i < std::min(workers, bands()); ++i) threads_.emplace_back([this, i] { work(i); });
}

YUVConverter::~YUVConverter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
    for (SwsContext* b : bands_) sws_freeContext(b);
}

void YUVConverter::convertBands(int index) {
    int step = static_cast<int>(threads_.size()) + 1;
    for (int band = index; band < bands(); band += step) {
        int top = tops_[static_cast<size_t>(band)];
        int h = (band + 1 < bands() ? tops_[static_cast<size_t>(band) + 1] : height_) - top;
        const std::uint8_t* src[4] = {frame_->row(top), nullptr, nullptr, nullptr};
        int srcStride[4] = {static_cast<int>(frame_->stride()), 0, 0, 0};
        std::uint8_t* dst[4] = {planes_[0] + static_cast<std::ptrdiff_t>(top) * strides_[0],
                                planes_[1] + static_cast<std::ptrdiff_t>(top / 2) * strides_[1],
                                planes_[2] + static_cast<std::ptrdiff_t>(top / 2) * strides_[2], nullptr};
        int dstStride[4] = {strides_[0], strides_[1], strides_[2], 0};
        sws_scale(bands_[static_cast<size_t>(band)], src, srcStride, 0, h, dst, dstStride);
    }
}

void YUVConverter::work(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        convertBands(index);
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) done_.notify_one();
    }
}

void YUVConverter::convert(const PixelFrame& frame, std::uint8_t* const planes[], const int strides[]) {
    if (frame.width != width_ || frame.height != height_) throw RuzodiError("Cannot convert a frame of another size");
    {
        std::lock_guard lock(mutex_);
        frame_ = &frame;
        planes_ = planes;
        strides_ = strides;
        pending_ = static_cast<int>(threads_.size());
        ++generation_;
    }
    start_.notify_all();
    convertBands(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
}

} // namespace velbo
