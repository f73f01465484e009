#pragma once

#include "DrawnFrame.hpp"

#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/Task.hpp"

#include "engine/media/PreviewClip.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace velbo {

// Reads frames back from a prepared preview clip, an actor on its own serial executor.
// The reader is kept between frames (it decodes forward) and replaced for another clip;
// after each frame it decodes the next one ahead.
class PreviewDecoder : public std::enable_shared_from_this<PreviewDecoder> {
public:
    static std::shared_ptr<PreviewDecoder> make();

    // Timeline frame `index` of `clip`, with its copy for a stage of `stage` device
    // pixels (none: no copy); for `playback` on a smaller stage, decoded at the stage's
    // size only (a reduced frame). Throws "Preview decoder unavailable", "Frame
    // outside preview cache", "Preview cache missed frame <n>" and the reader's errors;
    // a reader opened for a new clip stays even when its read fails.
    Task<DrawnFrame> draw(std::int64_t index, std::shared_ptr<PreviewClip> clip, std::pair<int, int> stage = {0, 0},
                          bool playback = false);
    // Drops the reader (the model discarded its clip).
    Task<> release();

    // Readers opened so far, for tests and measurements.
    std::int64_t openedReaders() const { return opened_.load(); }

private:
    PreviewDecoder() = default;

    std::shared_ptr<SerialExecutor> executor_;
    std::unique_ptr<PreviewClip::Reader> reader_;
    std::weak_ptr<const PixelBuffer> lastRead_, earlierRead_;
    // The frame after the one drawn last, decoded ahead on the actor.
    struct Ahead {
        std::int64_t index = 0;
        std::int64_t reader = 0; // the count of readers opened when it was read
        std::pair<int, int> stage;
        bool playback = false;
        std::shared_ptr<const PixelBuffer> picture, display;
    };
    std::optional<Ahead> ahead_;
    // A frame's picture and its stage copy (the same buffer for a reduced frame).
    std::pair<std::shared_ptr<const PixelBuffer>, std::shared_ptr<const PixelBuffer>> read(std::int64_t index,
                                                                                         std::pair<int, int> stage,
                                                                                         bool playback);
    void readAhead(std::int64_t index, std::pair<int, int> stage, bool playback);
    std::atomic<std::int64_t> opened_{0};
};

} // namespace velbo
