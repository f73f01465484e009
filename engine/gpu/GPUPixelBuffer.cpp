#include "engine/gpu/GPUPixelBuffer.hpp"

namespace velbo {

GPUPixelBuffer::GPUPixelBuffer(std::uint32_t width, std::uint32_t height, std::shared_ptr<GPUBuffer> storage)
    : width_(width), height_(height), storage_(std::move(storage)) {}

const std::uint8_t* GPUPixelBuffer::data() const { return reinterpret_cast<const std::uint8_t*>(storage_->contents()); }

std::array<std::uint8_t, 4> GPUPixelBuffer::pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = data() + bytesPerRow() * y + std::size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace velbo
