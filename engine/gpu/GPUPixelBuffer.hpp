#pragma once

#include "engine/base/PixelBuffer.hpp"
#include "engine/gpu/GPUBuffer.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace velbo {

// Pixels read back from the GPU: BGRA, 8 bits per channel, premultiplied alpha, rows
// tightly packed from the top. Holds its bytes once the command buffer that read
// them back has completed.
class GPUPixelBuffer {
public:
    GPUPixelBuffer(std::uint32_t width, std::uint32_t height, std::shared_ptr<GPUBuffer> storage);
    // Bytes the device drew in place (a host-readable image), kept by `owner`.
    GPUPixelBuffer(std::uint32_t width, std::uint32_t height, std::shared_ptr<const void> owner, const std::uint8_t* bytes);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t bytesPerRow() const { return std::size_t(width_) * 4; }
    std::size_t byteCount() const { return bytesPerRow() * height_; }
    const std::uint8_t* data() const;
    // B, G, R, A of one pixel.
    std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) const;
    // A CPU copy of the pixels.
    PixelBuffer picture() const;

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::shared_ptr<const void> owner_;
    const std::uint8_t* bytes_;
};

} // namespace velbo
