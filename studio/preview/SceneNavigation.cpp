/*
 * Turns scene and cue times into timeline frame numbers, collected in a set so that times landing
 * on the same frame give one boundary.
 */
#include "SceneNavigation.hpp"

#include "FrameMath.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace velbo {

std::vector<std::int64_t> SceneNavigation::boundaries(const std::vector<RuzodiProject::Scene>& scenes,
                                                      const FrameTimeline& timeline, const std::vector<TimeEvent>& cues) {
    if (timeline.count < 1) return {};
    const std::int64_t last = timeline.count - 1;
    std::set<std::int64_t> found{0, last};
    auto insert = [&](double seconds) {
        if (!std::isfinite(seconds)) return;
        // Clamped because an end can fall one past the last frame: 2 s at 60 fps is frame 120 of
        // 120, kept as 119.
        found.insert(std::clamp<std::int64_t>(frames::firstFrameAtOrAfter(seconds, timeline.fps), 0, last));
    };
    for (const auto& scene : scenes) {
        insert(scene.start);
        insert(scene.start + scene.duration);
    }
    for (const auto& cue : cues) {
        if (!cue.end) continue;
        insert(cue.time);
        insert(*cue.end);
    }
    return {found.begin(), found.end()};
}

} // namespace velbo
