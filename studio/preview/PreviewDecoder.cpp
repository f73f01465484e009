#include "PreviewDecoder.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo {

std::shared_ptr<PreviewDecoder> PreviewDecoder::make() {
    auto decoder = std::shared_ptr<PreviewDecoder>(new PreviewDecoder());
    decoder->executor_ = SerialExecutor::make("PreviewDecoder");
    return decoder;
}

Task<DrawnFrame> PreviewDecoder::draw(std::int64_t index, std::shared_ptr<PreviewClip> clip) {
    auto self = shared_from_this();
    co_await resumeOn(executor_);
    if (clip && (!reader_ || reader_->clip() != clip)) {
        // A clip that cannot be opened leaves the old reader in place.
        auto reader = std::make_unique<PreviewClip::Reader>(clip);
        reader_ = std::move(reader);
        ++opened_;
    }
    if (!reader_) throw RuzodiError("Preview decoder unavailable");
    DrawnFrame frame;
    std::shared_ptr<const PixelBuffer> picture = reader_->read(index);
    // The reader hands out its picture again for a repeated time; every presentation owns
    // its pixels, so that "the frame shown" tells presentations apart.
    const bool again = picture == lastRead_.lock();
    lastRead_ = picture;
    frame.buffer = again ? std::make_shared<const PixelBuffer>(*picture) : std::move(picture);
    frame.index = index;
    frame.fromCache = true;
    co_return frame;
}

Task<> PreviewDecoder::release() {
    auto self = shared_from_this();
    co_await resumeOn(executor_);
    reader_.reset();
}

} // namespace velbo
