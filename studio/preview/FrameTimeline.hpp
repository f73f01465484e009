#pragma once

#include "ClosedRange.hpp"

#include <cstdint>

namespace velbo {

// A frame grid: frame i stands for i / fps seconds; valid frames are 0 ... count − 1.
// The Studio's own timeline always runs at 60 fps.
struct FrameTimeline {
    double fps = 60;
    std::int64_t count = 0;

    // The nearest frame to `seconds`, clamped to the grid; −1 on an empty grid.
    std::int64_t frame(double seconds) const;
    // The first frame that starts at or after `seconds` (where a snapped or selected time
    // lands), clamped to the grid; −1 on an empty grid.
    std::int64_t firstFrame(double seconds) const;
    // The frames that start within [from, to); never empty, not clamped to the grid.
    ClosedRange frames(double from, double to) const;

    bool operator==(const FrameTimeline&) const = default;
};

} // namespace velbo
