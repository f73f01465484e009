/*
 * Finds where a mixed voice lane sounds and turns those ranges into a per-frame envelope. detect
 * pulls interleaved stereo blocks from the mixer and extends one open range at a time, so regions
 * come out in ascending order, with at least gap frames between them. depth relies on that order
 * to stop at the first region past the requested window.
 */
#include "Speech.hpp"

#include "AudioMixer.hpp"

#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

std::vector<float> Speech::depth(std::int64_t start, std::int64_t count) const {
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    for (const Region& r : regions) {
        if (start >= r.end + ramp) continue;
        if (r.start - ramp >= start + count) break;
        std::int64_t from = std::max(start, r.start - ramp), to = std::min(start + count, r.end + ramp);
        for (std::int64_t j = from; j < to; ++j) {
            std::int64_t d = std::max({r.start - j, j - r.end, std::int64_t{0}});
            float value = 1.0f - static_cast<float>(d) / static_cast<float>(ramp);
            float& slot = out[static_cast<std::size_t>(j - start)];
            // Regions can lie 12000 frames apart while each ramp reaches 7200, so two ramps may
            // overlap and the higher value wins. Halfway between such regions both give 1 - 6000 /
            // 7200, about 0.17.
            slot = std::max(slot, value);
        }
    }
    return out;
}

Speech Speech::detect(const AudioPlan& voice, double duration, const std::atomic<bool>* cancel) {
    AudioMixer mixer(voice, 0, duration, {}, cancel);
    Speech speech;
    auto keep = [&](std::int64_t first, std::int64_t end) {
        if (end - first > shortest) speech.regions.push_back({first, end});
    };
    std::int64_t first = 0, end = 0;
    bool heard = false;
    while (!mixer.finished()) {
        std::int64_t at = mixer.cursor();
        std::vector<float> block = mixer.read(AudioMixer::largestBlock);
        if (block.empty()) throw RuzodiError("Invalid voice PCM");
        auto n = static_cast<std::int64_t>(block.size() / 2);
        for (std::int64_t i = 0; i < n; ++i) {
            // Written as a negated test so that a NaN sample counts as quiet.
            if (!(std::fabs(block[static_cast<std::size_t>(2 * i)]) >= loud || std::fabs(block[static_cast<std::size_t>(2 * i + 1)]) >= loud))
                continue;
            std::int64_t g = at + i;
            // end starts at 0, so sound first heard before frame 12000 opens its region at frame
            // 0. From there on, the empty range [0, 0) goes to keep, which drops it.
            if (g - end >= gap) {
                keep(first, end);
                first = g;
            }
            end = g + 1;
            heard = true;
        }
    }
    // Speech that runs almost to the end holds to it. A lane that never sounds has no
    // region at all: its empty first region must not grow over the whole mix.
    if (heard && mixer.count() - end < gap) end = mixer.count();
    keep(first, end);
    return speech;
}

} // namespace velbo
