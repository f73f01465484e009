#pragma once

#include "FrameTimeline.hpp"
#include "TimeEvent.hpp"

#include "engine/bindings/RuzodiProject.hpp"

#include <cstdint>
#include <vector>

namespace velbo {

struct SceneNavigation {
    // The ascending, distinct frames at which scenes and cues with an end begin and end,
    // plus the first and last frame, each within the timeline. A time that is not finite
    // gives no boundary.
    static std::vector<std::int64_t> boundaries(const std::vector<RuzodiProject::Scene>& scenes,
                                                const FrameTimeline& timeline, const std::vector<TimeEvent>& cues);
};

} // namespace velbo
