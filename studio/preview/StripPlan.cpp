/*
 * Spreads thumbnail tiles over a project's scenes in proportion to their length, then orders them
 * so that rendering refines the strip step by step. Tiles refer to spans by index, and frame uses
 * that index to keep a tile's picture within its own scene.
 */
#include "StripPlan.hpp"

#include "FrameMath.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

StripPlan::StripPlan(double duration, const std::vector<RuzodiProject::Scene>& scenes, int maxTiles) {
    for (const auto& scene : scenes) spans.push_back({scene.start, scene.start + scene.duration});
    if (scenes.empty()) spans.push_back({0, duration});
    // The spans are already filled in, so clampToSpan still has them when a zero or NaN duration
    // yields no tiles.
    if (!(duration > 0)) return;

    // Int(duration / 0.1), pinned first: the budget takes the smaller of it and maxTiles anyway.
    std::int64_t slots = std::min(frames::truncate(duration / 0.1), std::int64_t{1} << 31);
    std::int64_t budget = std::min(std::max(slots, static_cast<std::int64_t>(spans.size())),
                                   static_cast<std::int64_t>(std::max(maxTiles, 1)));
    // 60 seconds with a budget of 48 gives 1.25 seconds per tile, so a 10 second scene gets 8.
    double secondsPerTile = duration / static_cast<double>(budget);

    for (size_t i = 0; i < spans.size(); ++i) {
        const Span& span = spans[i];
        if (!(span.start < span.end)) continue;
        // Each non-empty span gets at least one tile, so many short scenes can push the total past
        // the budget.
        std::int64_t n = std::clamp(frames::roundHalfAway((span.end - span.start) / secondsPerTile), std::int64_t{1},
                                    maxTilesPerSpan);
        for (std::int64_t j = 0; j < n; ++j) {
            double middle = span.start + (span.end - span.start) * (static_cast<double>(j) + 0.5) / static_cast<double>(n);
            tiles.push_back({static_cast<int>(i), middle});
        }
    }

    // Strides g, g/2, ..., 1 with g the smallest power of two whose double covers the tiles.
    int count = static_cast<int>(tiles.size());
    // Five tiles start at stride 4 and give the order 0, 4, 2, 1, 3.
    int stride = 1;
    while (2 * stride < count) stride *= 2;
    std::vector<bool> taken(tiles.size(), false);
    for (; stride >= 1; stride /= 2) {
        for (int index = 0; index < count; index += stride) {
            if (taken[static_cast<size_t>(index)]) continue;
            taken[static_cast<size_t>(index)] = true;
            order.push_back(index);
        }
    }
}

std::int64_t StripPlan::clampToSpan(std::int64_t frame, int span, const FrameTimeline& timeline) const {
    const Span& s = spans.at(static_cast<size_t>(span));
    ClosedRange range = timeline.frames(s.start, s.end);
    // The timeline's last frame is applied last, so it wins even over the span's lower bound.
    return std::min(std::min(std::max(frame, range.lower), range.upper), timeline.count - 1);
}

std::int64_t StripPlan::frame(const Tile& tile, const FrameTimeline& timeline) const {
    return clampToSpan(frames::truncate(tile.time * timeline.fps), tile.scene, timeline);
}

} // namespace velbo
