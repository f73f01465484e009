#pragma once

#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/RasterFrames.hpp"
#include "engine/render2d/ScenePainter.hpp"

#include "engine/base/PixelFrame.hpp"
#include "engine/media/PreviewClip.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace velbo {

class RuzodiProject;

// Renders one project's frames at one output size: the script describes the frame,
// it is decoded, painted into a display list and encoded on the GPU canvas, or, on a
// device that rasterises in software, drawn by the CPU canvas when that draws the whole
// list and the frame needs nothing from the GPU. Not for concurrent use; the project's
// script context is used on the caller's thread.
class RuzodiRenderer {
public:
    // `width` absent: the stage width. Throws "Output dimensions must be between 1
    // and 16384 pixels" before any GPU work.
    RuzodiRenderer(std::shared_ptr<RuzodiProject> project, std::optional<std::int64_t> width = std::nullopt);
    ~RuzodiRenderer();

    int width() const { return width_; }
    int height() const { return height_; }
    RuzodiProject& project() { return *project_; }

    // The frame encoded, its main command buffer not yet committed.
    std::shared_ptr<FrameSubmission> encode(double t);
    // The finished frame's pixels (BGRA, premultiplied).
    std::shared_ptr<GPUPixelBuffer> render(double t);
    // The same, with `inspect` told every node's label and bounds.
    std::shared_ptr<GPUPixelBuffer> preview(double t, ScenePainter::Inspect inspect);
    // The preview frame encoded with `inspect` told every drawn node, in drawing order,
    // its main command buffer not committed: the caller commits it (in order with this
    // renderer's other work) and may wait for it on another thread while the next frame
    // is encoded. At most two committed previews are in flight: a third waits here for
    // the oldest.
    std::shared_ptr<FrameSubmission> encodePreview(double t, ScenePainter::Inspect inspect);
    // Renders and writes a PNG, never over an existing file.
    void writePNG(double t, const std::filesystem::path& target);
    // Writes frames [first, last) (absent: the whole project) as an MPEG-4 movie, never
    // over an existing file, with two frames in flight on the GPU. With `includeAudio`
    // and a project that has sound, the movie gets its AAC sound track, mixed from the
    // project's audio plan over the same range. `progress` gets (frames written, frames
    // in total) after each frame; `cancel` is looked at between frames and sound blocks.
    void exportVideo(const std::filesystem::path& target, std::optional<std::pair<std::int64_t, std::int64_t>> range,
                     bool includeAudio, const std::function<void(std::int64_t, std::int64_t)>& progress = {},
                     const std::atomic<bool>* cancel = nullptr);
    // A silent preview movie of frames [first, last) at `fps` (frame n is the picture
    // at n ÷ fps s) in the temporary media folder, for playback to decode instead of draw.
    std::shared_ptr<PreviewClip> cachePreview(std::pair<std::int64_t, std::int64_t> frames, double fps,
                                              const std::function<void(std::int64_t, std::int64_t)>& progress = {},
                                              const std::atomic<bool>* cancel = nullptr);

    // Frames drawn so far on the CPU canvas, and in all.
    std::int64_t framesOnCPU() const { return cpu_ ? cpu_->submitted() : 0; }
    std::int64_t framesDrawn() const { return drawn_; }
    // Draws every frame from now on with the GPU canvas, whatever the device, both counts
    // starting again (to compare the two canvases).
    void keepOnGPU();
    // Draws the frames it can with `canvas` from now on, on any device, both counts
    // starting again (tests).
    void useRasterCanvas(RasterFrames::Canvas canvas);

    // Milliseconds of the last frame: script, decoding, painting, encoding (plus the GPU wait after render).
    std::array<double, 4> stages{};

private:
    // Renders frame n at n ÷ fps with the next frame already on the GPU while this one
    // is waited for (the next two when frames are drawn on the CPU); frames are asked
    // for in order, up to `upper`.
    std::function<PixelFrame(std::int64_t)> frames(double fps, std::int64_t upper);

    std::shared_ptr<RuzodiProject> project_;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<MetalCanvas> gpu_;
    std::unique_ptr<ScenePainter> painter_;
    std::unique_ptr<RasterFrames> cpu_; // none: every frame on the GPU
    std::int64_t drawn_ = 0;
    // The previews handed out last, oldest first, for the in-flight bound.
    std::deque<std::weak_ptr<FrameSubmission>> previews_;
};

} // namespace velbo
