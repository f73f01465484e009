#pragma once

#include <algorithm>
#include <cstdint>

namespace velbo {

// How many upcoming frames are worth prefetching: 6 while playing and 2 at rest, within
// a budget of 96 MiB of BGRA frames, and at least one.
struct PrefetchPolicy {
    // Sides are pinned so the byte count cannot overflow; real previews are far smaller.
    static std::int64_t side(std::int64_t pixels) { return std::clamp<std::int64_t>(pixels, 1, std::int64_t{1} << 24); }
    static int capacity(std::int64_t width, std::int64_t height, bool playing) {
        constexpr std::int64_t budget = 100663296;
        std::int64_t frameBytes = side(width) * side(height) * 4;
        std::int64_t frames = std::max<std::int64_t>(1, budget / frameBytes);
        return static_cast<int>(std::min<std::int64_t>(playing ? 6 : 2, frames));
    }
};

} // namespace velbo
