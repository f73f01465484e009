#pragma once

#include "engine/audio/MasterGain.hpp"
#include "engine/base/JSONReader.hpp"

#include <atomic>
#include <optional>

namespace velbo {

struct AudioPlan;

// The film's `sound.master` targets: the integrated loudness the programme is brought
// to and the ceiling its peaks are held under. An empty object still masters, with
// gain 1 and a -1 dBFS ceiling.
struct MasterSettings {
    std::optional<double> loudness; // LUFS, -40 to -5
    std::optional<double> peak;     // dBFS, at most 0

    // -1 dBFS as a 32-bit float.
    static constexpr float defaultCeiling = 0.8912509f;

    // Mixes `plan` from 0 for `duration` seconds through a loudness meter and derives
    // the programme gain and its limiter ramp. The plan should carry a neutral master
    // gain so the measured mix is neither scaled nor soft-limited. Throws "Invalid
    // sound.master loudness or peak" before mixing, and the mixer's errors.
    MasterGain measure(const AudioPlan& plan, double duration, const std::atomic<bool>* cancel = nullptr) const;

    static MasterSettings decode(JSONValue json, const JSONPath& path);
};

} // namespace velbo
