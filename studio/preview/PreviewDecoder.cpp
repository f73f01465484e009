#include "PreviewDecoder.hpp"

#include "PreviewPixels.hpp"

#include "engine/base/BoxScaler.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/WorkerGroup.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstring>

namespace velbo {

std::shared_ptr<PreviewDecoder> PreviewDecoder::make() {
    auto decoder = std::shared_ptr<PreviewDecoder>(new PreviewDecoder());
    decoder->executor_ = SerialExecutor::make("PreviewDecoder");
    return decoder;
}

Task<DrawnFrame> PreviewDecoder::draw(std::int64_t index, std::shared_ptr<PreviewClip> clip, std::pair<int, int> stage,
                                      bool playback) {
    auto self = shared_from_this();
    co_await resumeOn(executor_);
    if (clip && (!reader_ || reader_->clip() != clip)) {
        // A clip that cannot be opened leaves the old reader in place.
        auto reader = std::make_unique<PreviewClip::Reader>(clip);
        reader->playback(previewBuffers(), std::max(1, WorkerGroup::cores() / 2));
        reader_ = std::move(reader);
        ++opened_;
    }
    if (!reader_) throw RuzodiError("Preview decoder unavailable");
    std::shared_ptr<const PixelBuffer> picture, display;
    if (ahead_ && ahead_->index == index && ahead_->reader == opened_.load() && ahead_->stage == stage &&
        ahead_->playback == playback) {
        picture = std::move(ahead_->picture);
        display = std::move(ahead_->display);
    } else {
        std::tie(picture, display) = read(index, stage, playback);
    }
    ahead_.reset();
    DrawnFrame frame;
    frame.reduced = picture == display;
    // The reader hands out its picture again for a repeated time; every presentation owns
    // its pixels, so that "the frame shown" tells presentations apart.
    // Full and reduced pictures of one frame alternate when playback pauses and resumes.
    const bool again = picture == lastRead_.lock() || picture == earlierRead_.lock();
    earlierRead_ = lastRead_;
    lastRead_ = picture;
    if (again) {
        auto copy = previewBuffers()->take(picture->width, picture->height);
        std::memcpy(copy->bytes.data(), picture->bytes.data(), picture->bytes.size());
        picture = std::move(copy);
    }
    frame.display = frame.reduced ? picture : std::move(display);
    frame.buffer = std::move(picture);
    frame.index = index;
    frame.fromCache = true;
    // The next frame is decoded while this one travels to the screen: the pump asks for
    // one frame of the clip at a time.
    if (reader_->clip()->frames().contains(index + 1)) {
        std::weak_ptr<PreviewDecoder> weak = self;
        executor_->post([weak, next = index + 1, stage, playback] {
            if (auto decoder = weak.lock()) decoder->readAhead(next, stage, playback);
        });
    }
    co_return frame;
}

std::pair<std::shared_ptr<const PixelBuffer>, std::shared_ptr<const PixelBuffer>>
PreviewDecoder::read(std::int64_t index, std::pair<int, int> stage, bool playback) {
    const auto& m = reader_->stream().metadata();
    const int width = static_cast<int>(std::lround(m.width)), height = static_cast<int>(std::lround(m.height));
    if (playback) {
        // Played frames are decoded straight to the stage's size: the full picture is
        // made again once playback stops.
        const auto size = BoxScaler::fit(width, height, stage.first, stage.second);
        if (size.first > 0 && size.first < width && size.second < height) {
            auto picture = reader_->read(index, size);
            return {picture, picture};
        }
    }
    auto picture = reader_->read(index);
    auto display = stageCopy(*picture, stage);
    return {std::move(picture), std::move(display)};
}

void PreviewDecoder::readAhead(std::int64_t index, std::pair<int, int> stage, bool playback) {
    if (!reader_ || ahead_) return;
    try {
        auto [picture, display] = read(index, stage, playback);
        ahead_ = Ahead{index, opened_.load(), stage, playback, std::move(picture), std::move(display)};
    } catch (const std::exception&) {
        // Asked for, the frame is read again and its error reported then.
    }
}

Task<> PreviewDecoder::release() {
    auto self = shared_from_this();
    co_await resumeOn(executor_);
    ahead_.reset();
    reader_.reset();
}

} // namespace velbo
