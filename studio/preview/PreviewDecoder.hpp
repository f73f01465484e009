#pragma once

#include "DrawnFrame.hpp"

#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/Task.hpp"

#include "engine/media/PreviewClip.hpp"

#include <cstdint>
#include <memory>

namespace velbo {

// Reads frames back from a prepared preview clip, an actor on its own serial executor.
// The reader is kept between frames (it decodes forward) and replaced for another clip.
class PreviewDecoder : public std::enable_shared_from_this<PreviewDecoder> {
public:
    static std::shared_ptr<PreviewDecoder> make();

    // Timeline frame `index` of `clip`. Throws "Preview decoder unavailable", "Frame
    // outside preview cache", "Preview cache missed frame <n>" and the reader's errors;
    // a reader opened for a new clip stays even when its read fails.
    Task<DrawnFrame> draw(std::int64_t index, std::shared_ptr<PreviewClip> clip);
    // Drops the reader (the model discarded its clip).
    Task<> release();

    // Readers opened so far, for tests and measurements.
    std::int64_t openedReaders() const { return opened_.load(); }

private:
    PreviewDecoder() = default;

    std::shared_ptr<SerialExecutor> executor_;
    std::unique_ptr<PreviewClip::Reader> reader_;
    std::weak_ptr<const PixelBuffer> lastRead_;
    std::atomic<std::int64_t> opened_{0};
};

} // namespace velbo
