#pragma once

#include "DisplayList.hpp"

#include <cstddef>
#include <cstdint>

namespace velbo {

// The vector canvas drawn on the CPU, for devices that rasterise in software anyway:
// the same display list the GPU canvas draws, split into bands of rows drawn across the
// cores. It draws only what it draws as the GPU canvas does (the same coverage rules);
// a list with anything else is left to the GPU canvas.
class RasterCanvas {
public:
    RasterCanvas(int width, int height);
    ~RasterCanvas();
    RasterCanvas(const RasterCanvas&) = delete;
    RasterCanvas& operator=(const RasterCanvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Whether every draw of `list` is one this canvas can draw.
    static bool draws(const DisplayList& list);

    // Draws `list` (of this canvas's size; `draws(list)` must hold) into `pixels`: BGRA,
    // premultiplied, `stride` bytes per row, every pixel written. Blocks until done.
    void draw(const DisplayList& list, std::uint8_t* pixels, std::size_t stride);

private:
    int width_;
    int height_;
};

} // namespace velbo
