#pragma once

#include "engine/base/PixelBuffer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace velbo {

// A finished frame handed on without copying its bytes: BGRA, premultiplied, rows packed
// tightly, wherever they live (a PixelBuffer, memory the GPU read back into). `owner`
// keeps them alive and unchanged for as long as any copy of the frame is held.
struct PixelFrame {
    int width = 0;
    int height = 0;
    const std::uint8_t* data = nullptr;
    std::shared_ptr<const void> owner;

    PixelFrame() = default;
    PixelFrame(int w, int h, const std::uint8_t* bytes, std::shared_ptr<const void> keep)
        : width(w), height(h), data(bytes), owner(std::move(keep)) {}
    // Takes the buffer over.
    PixelFrame(PixelBuffer&& buffer) {
        auto held = std::make_shared<const PixelBuffer>(std::move(buffer));
        width = held->width;
        height = held->height;
        data = held->bytes.data();
        owner = std::move(held);
    }
    // The buffer's bytes, borrowed: the caller keeps the buffer while the frame is used.
    static PixelFrame view(const PixelBuffer& buffer) { return {buffer.width, buffer.height, buffer.bytes.data(), nullptr}; }

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
    const std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * stride(); }
};

} // namespace velbo
