#pragma once

#include "AudioEffect.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velbo {

// One sound-effect event synthesised from a fixed recipe and a deterministic noise
// generator: the same effect at the same place in the effect list always gives the
// same samples, so mixes, stems, previews and exports agree sample for sample.
struct Impulse {
    std::int64_t start = 0;                    // programme frame at 48 kHz
    std::vector<std::array<float, 2>> samples; // stereo frames from `start`

    // `index`: the effect's position in the plan's effect list.
    Impulse(const AudioEffect& effect, std::size_t index);

    // The programme frame an effect starts at.
    static std::int64_t startOf(const AudioEffect& effect);

    static constexpr double rate = 48000;

private:
    void add(std::string_view name, std::int64_t offset, double gain, double pitch, double pan, std::uint32_t seed);
};

} // namespace velbo
