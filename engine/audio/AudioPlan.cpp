/*
 * Describes plans and derives smaller ones: a one-clip plan from a rendered file, or the part of a
 * plan that belongs to one lane. Lane plans copy clips unchanged, so their timeline positions
 * still match the full plan.
 */
#include "AudioPlan.hpp"

#include "AudioFile.hpp"

#include <algorithm>

namespace velbo {

bool AudioPlan::Clip::direct() const {
    // Exact comparison works for the gain, since 0 dB converts to exactly 1.
    return !loop && !duckDB && !mastered && start == 0 && offset == 0 && gain == 1 && fadeIn == 0 && fadeOut == 0;
}

std::optional<float> AudioPlan::Clip::peak() const {
    if (!generated) return std::nullopt;
    return generated->peak();
}

AudioPlan AudioPlan::renderedTrack(const std::filesystem::path& file, AudioLane lane) {
    AudioFile audio(file);
    // The negated comparison also rejects a NaN rate, before it is used as a divisor.
    if (audio.channels() < 1 || audio.channels() > 2 || audio.length() <= 0 || !(audio.sampleRate() > 0))
        throw RuzodiError("Invalid rendered audio track");
    Clip clip;
    clip.lane = lane;
    clip.url = file;
    clip.duration = static_cast<double>(audio.length()) / audio.sampleRate();
    AudioPlan plan;
    plan.clips.push_back(std::move(clip));
    return plan;
}

const AudioPlan& AudioPlan::silent() {
    static const AudioPlan plan;
    return plan;
}

bool AudioPlan::empty() const { return clips.empty() && effects.empty(); }

std::vector<AudioLane> AudioPlan::lanes() const {
    std::vector<AudioLane> out;
    for (AudioLane l : allAudioLanes) {
        bool used = std::any_of(clips.begin(), clips.end(), [&](const Clip& c) { return c.lane == l; });
        if (used || (l == AudioLane::effects && !effects.empty())) out.push_back(l);
    }
    return out;
}

AudioPlan AudioPlan::lane(AudioLane l) const {
    AudioPlan sub;
    for (const Clip& c : clips)
        if (c.lane == l) sub.clips.push_back(c);
    if (l == AudioLane::effects) sub.effects = effects;
    if (l == AudioLane::music) sub.speech = speech;
    // With several lanes the mastering applies to their sum, so no single lane can carry it.
    if (lanes().size() == 1) sub.mastering = mastering;
    return sub;
}

} // namespace velbo
