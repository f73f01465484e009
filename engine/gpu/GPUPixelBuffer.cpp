/*
 * Wraps read-back pixel memory without copying it: owner_ keeps the memory alive while bytes_
 * points into it, and picture() makes a separate copy.
 */
#include "engine/gpu/GPUPixelBuffer.hpp"

#include <cstring>

namespace velbo {

GPUPixelBuffer::GPUPixelBuffer(std::uint32_t width, std::uint32_t height, std::shared_ptr<GPUBuffer> storage)
    : width_(width), height_(height), bytes_(reinterpret_cast<const std::uint8_t*>(storage->contents())) {
    // Moved here, not in the initialiser list: owner_ is declared before bytes_, so it would empty
    // storage before contents() is called.
    owner_ = std::move(storage);
}

GPUPixelBuffer::GPUPixelBuffer(std::uint32_t width, std::uint32_t height, std::shared_ptr<const void> owner,
                               const std::uint8_t* bytes)
    : width_(width), height_(height), owner_(std::move(owner)), bytes_(bytes) {}

const std::uint8_t* GPUPixelBuffer::data() const { return bytes_; }

PixelBuffer GPUPixelBuffer::picture() const {
    PixelBuffer out(static_cast<int>(width_), static_cast<int>(height_));
    std::memcpy(out.bytes.data(), data(), out.bytes.size());
    return out;
}

std::array<std::uint8_t, 4> GPUPixelBuffer::pixel(std::uint32_t x, std::uint32_t y) const {
    // With width 100, pixel (3, 2) starts at byte 400 * 2 + 3 * 4 = 812; x and y are not
    // range-checked.
    const std::uint8_t* p = data() + bytesPerRow() * y + std::size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace velbo
