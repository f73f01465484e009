#pragma once

#include "DisplayList.hpp"
#include "FrameSubmission.hpp"

#include "engine/base/PixelBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/gpu/GPURenderPass.hpp"

#include <functional>
#include <map>
#include <tuple>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

class GPUPipeline;

// The GPU vector canvas of one renderer, here on the shared Vulkan device: paths are
// filled by stencil-then-cover into a multisampled target with an 8-bit stencil whose
// top bit marks the current clip, then resolved; shape batches and runs of simple
// shapes are instanced quads that find their own coverage. A frame whose draws need
// no stencil outside a few small regions is drawn single-sampled, those regions
// rendered multisampled offscreen first; an opaque fill over the whole target is
// the pass's clear colour. Blend modes other than source-over read the destination
// through an input attachment, so they work on every device.
// Named after the platform API the renderer was designed on.
class MetalCanvas {
public:
    MetalCanvas(int width, int height);
    ~MetalCanvas();
    MetalCanvas(const MetalCanvas&) = delete;
    MetalCanvas& operator=(const MetalCanvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Offscreen command buffers of the current frame, committed, that the frame follows.
    std::vector<std::shared_ptr<GPUCommandBuffer>>& passes() { return passes_; }

    // The frame drawn into a new target, with its readback, on a new command buffer
    // that the caller commits.
    std::shared_ptr<FrameSubmission> encodeFrame(const DisplayList& list);

    // A new mipmapped BGRA image of the list's size with the list drawn into it,
    // encoded on `commands` (not committed), ready for sampling.
    std::shared_ptr<GPUImage> layer(const DisplayList& list, GPUCommandBuffer& commands);

    // Ends the canvas's part of a frame: waits for leftover offscreen passes.
    void endEncoding();

    // Whether a draw is painted straight into a single-sample frame: it finds its own
    // coverage (simple shapes, shape batches) or is a textured or blurred tile, unclipped.
    static bool paintsDirectly(const DisplayList::Draw& draw);
    // Whether a device that multisamples draws the frame of `list` (draws from `first`
    // on) single-sampled: each run of the other draws is drawn multisampled on a clear
    // tile of its region and placed over the frame, and those tiles cover at most half
    // of the target.
    static bool drawsSingleSampled(const DisplayList& list, size_t first);

private:
    // `ellipseBands`: simple shapes with the exact distance that strokes of ellipses other
    // than circles need, too costly for every other shape.
    enum class Program : std::uint8_t { brush, composite, shapes, simple, ellipseBands };
    struct Pipelines;
    // The program's pipeline for `pass`, made on first use; `blend` for the twin that
    // combines with the destination.
    const std::shared_ptr<GPUPipeline>& pipeline(const GPURenderPass& pass, Program program, bool blend);
    // The draws of a single-sample frame from `first` on, runs that need the stencil
    // wrapped into groups drawn offscreen (their covers appended to `points`); none when
    // the frame is better drawn multisampled.
    std::optional<std::vector<DisplayList::Draw>> singleSampled(const DisplayList& list, size_t first,
                                                                std::vector<DisplayList::Vec2>& points) const;
    // Multisampled attachments of that size for the stencil pass, kept for reuse.
    GPURenderTargets stencilTargets(std::uint32_t width, std::uint32_t height);
    // Draws with a blur or children rendered offscreen into tiles, blurred, and
    // replaced by textured draws of those tiles; everything on `commands`, ahead
    // of the pass that samples them.
    std::vector<DisplayList::Draw> resolve(const std::vector<DisplayList::Draw>& draws, const GPUBufferSlice& points,
                                           GPUCommandBuffer& commands);
    DisplayList::Draw filtered(const DisplayList::Draw& draw, const std::vector<DisplayList::Draw>& previous,
                               const GPUBufferSlice& points, GPUCommandBuffer& commands);
    std::shared_ptr<GPUImage> blurred(const std::shared_ptr<GPUImage>& tile, double sigma, GPUCommandBuffer& commands);
    // Draws `draws` (from `first` on) in one pass of `pass` (the stencil pass when
    // none), starting from `clear`.
    void encode(const std::vector<DisplayList::Draw>& draws, const GPUBufferSlice& points, const GPURenderTargets& targets,
                std::array<float, 2> origin, GPUCommandBuffer& commands, const GPURenderPass* pass = nullptr,
                std::array<float, 4> clear = {0, 0, 0, 0});
    // One instanced-shape draw, six vertices per 48-byte instance.
    void encodeBatch(const DisplayList::Draw& draw, const GPUStencilState& stencil, std::uint32_t reference,
                     const GPURenderTargets& targets, const GPURenderPass& pass,
                     const std::function<void(const std::shared_ptr<GPUPipeline>&, std::uint32_t)>& use,
                     GPUCommandBuffer& commands);
    // Simple shapes draws[from, to) (one paint, one clip) as one instanced draw.
    void encodeSimple(const std::vector<DisplayList::Draw>& draws, size_t from, size_t to, const GPUStencilState& stencil,
                      std::uint32_t reference, const GPURenderTargets& targets, const GPURenderPass& pass,
                      const std::function<void(const std::shared_ptr<GPUPipeline>&, std::uint32_t)>& use,
                      GPUCommandBuffer& commands);
    GPUBufferSlice upload(const std::vector<DisplayList::Vec2>& points);
    // A frame target of the canvas's size that no frame holds any more, else a new one.
    std::shared_ptr<GPUImage> frameTarget(const GPUImageDescription& description);

    int width_;
    int height_;
    const GPURenderPass* pass_ = nullptr;   // multisampled, with the stencil
    const GPURenderPass* single_ = nullptr; // single-sample colour only
    std::unique_ptr<Pipelines> pipelines_;
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, GPURenderTargets>> stencilTargets_;
    std::vector<std::shared_ptr<GPUCommandBuffer>> passes_;
    std::vector<std::shared_ptr<GPUImage>> frameTargets_;
    GPUImageUsage frameUsage_ = GPUImageUsage::sampled;
    // Frames drawn where the CPU reads them, with no copy (a device that draws on the CPU).
    bool hostReadableFrames_ = false;
};

} // namespace velbo
