#pragma once

#include "engine/audio/AudioPlan.hpp"
#include "studio/preview/ProjectInfo.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace velbo::test {

// A project's description on the Studio's 60 fps timeline, filled in field by field.
inline ProjectInfo timelineInfo(std::int64_t frames) {
    ProjectInfo info;
    info.timeline = {60, frames};
    info.duration = static_cast<double>(frames) / 60;
    return info;
}

inline AudioPlan::Clip clipOf(const std::filesystem::path& url, AudioLane lane, double start, double duration, double gain = 1) {
    AudioPlan::Clip clip;
    clip.lane = lane;
    clip.url = url;
    clip.start = start;
    clip.duration = duration;
    clip.gain = gain;
    return clip;
}

inline std::shared_ptr<StudioSound> soundOf(AudioLane lane, std::vector<AudioPlan::Clip> clips, bool reference = false,
                                            const std::filesystem::path& url = "/sounds/bed.wav") {
    return std::make_shared<StudioSound>(lane, url, reference, false, std::move(clips));
}

} // namespace velbo::test
