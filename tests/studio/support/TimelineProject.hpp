/*
 * Builds timeline data in memory for tests: clips go into sounds, the test adds those to a project
 * description, and the waveforms are derived from it, so `wavesOf` has to run after the sounds are
 * in.
 */
#pragma once

#include "engine/audio/AudioPlan.hpp"
#include "studio/preview/ProjectInfo.hpp"

#include "engine/review/WaveformBin.hpp"

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace velbo::test {

// A project's description on the Studio's 60 fps timeline, filled in field by field.
inline ProjectInfo timelineInfo(std::int64_t frames) {
    ProjectInfo info;
    info.timeline = {60, frames};
    // Derived from the same frame count as the timeline so the two agree: 600 frames give 10
    // seconds.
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

// Waveforms of every sound of `info`: `count` columns of a wave that differs per lane.
inline std::map<AudioLane, std::vector<WaveformBin>> wavesOf(const ProjectInfo& info, std::size_t count) {
    std::map<AudioLane, std::vector<WaveformBin>> waves;
    for (const auto& sound : info.sounds) {
        std::vector<WaveformBin> bins(count);
        for (std::size_t i = 0; i < bins.size(); ++i) {
            // Stays between 0.3 and 0.9, so no column is silent; the lane's number shifts the
            // phase.
            float v = static_cast<float>(0.3 + 0.6 * std::abs(std::sin(static_cast<double>(i) * 0.07 + static_cast<int>(sound->lane()))));
            bins[i] = WaveformBin{v, v * v * 25, 100};
        }
        // Sounds sharing a lane end up as one entry, with equal bins since only lane and column
        // shape the wave.
        waves[sound->lane()] = bins;
    }
    return waves;
}

} // namespace velbo::test
