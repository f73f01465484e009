#pragma once

#include "engine/base/PixelBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// One frame handed on for drawing: on the GPU, its main command buffer (not committed
// yet), the offscreen passes committed before it and the pixels it reads back; on the
// CPU, the drawing its commit starts on the raster canvas's thread. Either way the
// caller commits it (in order with the renderer's other work), waits for it, possibly
// on another thread, and then reads `pixels`.
class FrameSubmission {
public:
    using Status = GPUCommandBuffer::Status;

    // A frame drawn off the GPU: queued by `start`, done when `wait` returns.
    class Drawing {
    public:
        virtual ~Drawing() = default;
        virtual void start() = 0;
        virtual void wait() = 0;
        virtual Status status() const = 0;
        virtual std::optional<std::string> error() const = 0;
    };

    std::shared_ptr<GPUCommandBuffer> commands;
    std::vector<std::shared_ptr<GPUCommandBuffer>> passes;
    std::shared_ptr<GPUImage> target;
    std::shared_ptr<Drawing> drawing;       // set instead of `commands` for a CPU frame
    std::shared_ptr<GPUPixelBuffer> pixels; // filled once the frame has completed

    Status status() const;
    // Whether the CPU draws this frame.
    bool drawnOnCPU() const { return drawing != nullptr; }
    // The first error of the offscreen passes, else the frame's own.
    std::optional<std::string> failure() const;
    // Commits, waits, and throws `failure` when there is one.
    void finish();
    // The same in two steps, so the wait can happen on another thread than the commit
    // (the commit must stay in order with the renderer's other GPU work).
    void commit();
    void wait();
    // Waits without looking at the outcome (committed frames only).
    void waitUntilCompleted();
    // A CPU copy of the finished frame's pixels.
    PixelBuffer picture() const;
};

} // namespace velbo
