/*
 * Converts seconds to frames through the saturating helpers, so huge or not-a-number times still
 * give a defined frame.
 */
#include "FrameTimeline.hpp"

#include "FrameMath.hpp"

#include <algorithm>

namespace velbo {

std::int64_t FrameTimeline::frame(double seconds) const {
    std::int64_t nearest = frames::roundHalfAway(seconds * fps);
    // The lower clamp first, so an empty grid answers −1.
    return std::min(count - 1, std::max<std::int64_t>(0, nearest));
}

std::int64_t FrameTimeline::firstFrame(double seconds) const {
    return std::min(count - 1, std::max<std::int64_t>(0, frames::firstFrameAtOrAfter(seconds, fps)));
}

ClosedRange FrameTimeline::frames(double from, double to) const {
    std::int64_t lower = frames::firstFrameAtOrAfter(from, fps);
    // At 60 fps, 0.5 to 1 s gives 30 and 60 − 1 = 59; a span holding no frame start falls back to
    // `lower` alone.
    std::int64_t end = frames::firstFrameAtOrAfter(to, fps) - 1;
    return {lower, std::max(lower, end)};
}

} // namespace velbo
