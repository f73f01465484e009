#pragma once

#include "DisplayList.hpp"
#include "FrameSubmission.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace velbo {

// The CPU road of one renderer's frames, for devices that rasterise in software anyway:
// display lists drawn by the raster canvas on a thread of its own, in the order their
// submissions are committed, into pixel buffers kept for reuse (no fresh pages per
// frame). The thread only hands each list to the canvas, which spreads it over the
// cores, so the caller describes and paints the next frame meanwhile.
class RasterFrames {
public:
    // What draws a list; empty functions: the raster canvas.
    struct Canvas {
        std::function<bool(const DisplayList&)> draws;
        std::function<void(const DisplayList&, std::uint8_t* pixels, std::size_t stride)> draw;
    };

    RasterFrames(int width, int height, Canvas canvas = {});
    // Draws what was committed, then stops; a frame committed later fails.
    ~RasterFrames();
    RasterFrames(const RasterFrames&) = delete;
    RasterFrames& operator=(const RasterFrames&) = delete;

    // Whether the canvas draws `list`, which needs no texture from the GPU.
    bool draws(const DisplayList& list) const;

    // A submission that draws `list` once committed. It takes the list over, leaving a
    // spare one of the same size in its place (stale: the painter empties it first).
    std::shared_ptr<FrameSubmission> submit(DisplayList& list);

    // Frames submitted so far.
    std::int64_t submitted() const { return submitted_; }

private:
    struct State;
    class Job;
    void run();

    int width_;
    int height_;
    Canvas canvas_;
    std::shared_ptr<State> state_;
    std::int64_t submitted_ = 0;
    std::thread thread_; // started with the first frame
};

} // namespace velbo
