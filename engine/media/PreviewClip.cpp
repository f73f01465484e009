#include "PreviewClip.hpp"

#include "MovieWriter.hpp"
#include "TemporaryMedia.hpp"

#include "engine/base/RuzodiError.hpp"

#include <cmath>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

PreviewClip::PreviewClip(FrameRange frames, double fps, fs::path url) : frames_(frames), fps_(fps), url_(std::move(url)) {}

PreviewClip::~PreviewClip() {
    std::error_code ignored;
    fs::remove(url_, ignored);
}

std::shared_ptr<PreviewClip> PreviewClip::record(FrameRange frames, double fps, double duration, int width, int height,
                                                 const std::function<PixelFrame(std::int64_t)>& render,
                                                 const std::function<void(std::int64_t, std::int64_t)>& progress,
                                                 const std::atomic<bool>* cancel) {
    if (!(fps > 0) || !std::isfinite(fps) || frames.lower < 0 || frames.upper <= frames.lower ||
        !(static_cast<double>(frames.upper - 1) / fps < duration))
        throw RuzodiError("Invalid preview range");
    auto clip = std::make_shared<PreviewClip>(frames, fps, TemporaryMedia::url(TemporaryMedia::Format::mp4));
    MovieWriter::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = fps;
    settings.frameCount = frames.count();
    settings.keyFrameInterval = 30; // bounds the decoding work of a seek during playback
    settings.firstFrame = frames.lower;
    // The Studio keeps its own frames meanwhile: one encoder thread keeps a 4K
    // pre-render's memory in bounds (each thread holds frames of tens of megabytes);
    // the renderer, not the encoder, sets the pace.
    settings.encoderThreads = 1;
    MovieWriter::writeFile(clip->url(), settings, render, progress, cancel);
    if (cancel && cancel->load()) throw RuzodiError("Cancelled"); // dropping the clip removes its file
    return clip;
}

PreviewClip::Reader::Reader(std::shared_ptr<const PreviewClip> clip) : clip_(std::move(clip)), stream_(clip_->url()) {}

std::shared_ptr<const PixelBuffer> PreviewClip::Reader::read(std::int64_t n, std::pair<int, int> size) {
    if (!clip_->frames().contains(n)) throw RuzodiError("Frame outside preview cache");
    double t = static_cast<double>(n - clip_->frames().lower) / clip_->fps();
    auto picture = stream_.frame(t, size);
    auto shown = stream_.currentTime();
    if (!shown || !(std::fabs(*shown - t) < 0.5 / clip_->fps())) throw RuzodiError("Preview cache missed frame " + std::to_string(n));
    return picture;
}

} // namespace velbo
