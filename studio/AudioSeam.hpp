#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// The audio engine's lanes and plan, as little of them as the Studio's model reads.
// SEAM: these stand in until the Studio links the audio engine's own AudioLane and
// AudioPlan; they live in a namespace of their own so that meeting the real ones is a
// compile error, never a silent mix-up. Replace this header by the engine's.
namespace soundseam {

// The four sound lanes, in this order.
enum class AudioLane { master, voice, music, effects };

struct AudioEffect {
    std::string kind;
    double atSecs = 0;
};

struct AudioPlan {
    struct Clip {
        AudioLane lane = AudioLane::master;
        std::filesystem::path url;
        double start = 0;
        double duration = 0;
        std::optional<float> peak;
    };

    std::vector<Clip> clips;
    std::vector<AudioEffect> effects;

    bool empty() const { return clips.empty() && effects.empty(); }
    static AudioPlan silent() { return {}; }
};

} // namespace soundseam

using soundseam::AudioEffect;
using soundseam::AudioLane;
using soundseam::AudioPlan;

} // namespace velbo
