#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velbo {

// A frame on the CPU: 8-bit BGRA, premultiplied alpha, rows packed tightly
// (stride = width * 4). What the GPU reads back and what encoders and PNG writers take.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    PixelBuffer() = default;
    PixelBuffer(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}

    size_t stride() const { return static_cast<size_t>(width) * 4; }
    std::uint8_t* row(int y) { return bytes.data() + static_cast<size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return bytes.data() + static_cast<size_t>(y) * stride(); }
};

} // namespace velbo
