#pragma once

#include <cstdint>
#include <vector>

namespace velbo {

// The programme gain of a mastered plan, with a gain ramp that keeps the gained peaks
// under a ceiling: one linear gain per 48 frames (index i covers frames 48i to
// 48i + 47 of the timeline), `gain` already included. An empty ramp means the gained
// programme never passes the ceiling and `gain` alone scales it.
struct MasterGain {
    float gain = 1;
    std::vector<float> ramp;

    MasterGain() = default;
    // `envelope`: peak magnitudes of the ungained programme, one per 48 frames.
    MasterGain(float gain, float ceiling, const std::vector<float>& envelope);

    // Scales `count` interleaved stereo frames whose first is absolute frame `start`.
    void apply(float* interleaved, std::int64_t start, std::int64_t count) const;

    static constexpr std::int64_t framesPerEntry = 48;
};

} // namespace velbo
