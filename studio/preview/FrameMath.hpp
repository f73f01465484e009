#pragma once

#include <cmath>
#include <cstdint>

namespace velbo::frames {

// Frame arithmetic on doubles that come from scripts and clocks: no conversion may
// overflow. Values beyond ±2^62 (and not-a-number, as 0) are pinned before they become
// integers; no real timeline comes near.
inline std::int64_t saturate(double value) {
    constexpr double limit = 4611686018427387904.0; // 2^62
    if (!(value == value)) return 0;
    if (value >= limit) return static_cast<std::int64_t>(limit);
    if (value <= -limit) return -static_cast<std::int64_t>(limit);
    return static_cast<std::int64_t>(value);
}

// Rounds halves away from zero, as the Studio's frame grid does everywhere.
inline std::int64_t roundHalfAway(double value) { return saturate(std::round(value)); }

// Truncates toward zero.
inline std::int64_t truncate(double value) { return saturate(std::trunc(value)); }

// The first frame whose time is not before `seconds`, one millionth of a frame early.
inline std::int64_t firstFrameAtOrAfter(double seconds, double fps) { return saturate(std::ceil(seconds * fps - 0.000001)); }

} // namespace velbo::frames
