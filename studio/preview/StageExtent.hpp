#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace velbo {

// The device-pixel size of the stage that shows preview frames, set on the UI thread
// when the stage is laid out and read by the threads that draw and decode frames, so
// they hand over a copy shrunk to what the stage shows. Zero while nothing shows frames.
class StageExtent {
public:
    void set(int width, int height) {
        const std::uint64_t w = static_cast<std::uint32_t>(width > 0 ? width : 0);
        const std::uint64_t h = static_cast<std::uint32_t>(height > 0 ? height : 0);
        packed_.store(w << 32 | h, std::memory_order_relaxed);
    }
    std::pair<int, int> get() const {
        const std::uint64_t v = packed_.load(std::memory_order_relaxed);
        return {static_cast<int>(v >> 32), static_cast<int>(v & 0xffffffffu)};
    }

private:
    std::atomic<std::uint64_t> packed_{0};
};

} // namespace velbo
