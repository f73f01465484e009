#pragma once

#include <algorithm>
#include <cstdint>

namespace velbo {

// Frames lower ... upper, both included (a work area, a playback range).
struct ClosedRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    bool contains(std::int64_t frame) const { return frame >= lower && frame <= upper; }
    // Each bound clamped into 0 ... last.
    ClosedRange clamped(std::int64_t last) const {
        return {std::min(last, std::max<std::int64_t>(0, lower)), std::min(last, std::max<std::int64_t>(0, upper))};
    }
    bool operator==(const ClosedRange&) const = default;
};

// Frames lower ..< upper (an export range, a prepared clip); may be empty.
struct HalfOpenRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    bool empty() const { return upper <= lower; }
    bool operator==(const HalfOpenRange&) const = default;
};

} // namespace velbo
