#pragma once

#include "engine/audio/GraphNode.hpp"
#include "engine/audio/WaveTable.hpp"

#include <cstdint>

namespace velbo {

// The running phase of an oscillator (a fraction of 2^64 that wraps) and the table in use.
struct OscillatorState {
    std::uint64_t phase64 = 0;
    std::int64_t cachedKey = -1;
    const WaveEntry* cachedPtr = WaveTable::sine();
    // The same table as values alone, which is what rendering reads.
    const float* cachedSamples = WaveTable::sineStorage().samples();

    // count samples at one frequency.
    void renderConstant(OscillatorType type, double freqHz, double sampleRate, std::int64_t count, float* out);
    // count samples with one frequency per sample.
    void render(OscillatorType type, const float* freqHz, std::int64_t count, double sampleRate, float* out);

    // The phase step of one sample at a constant frequency; 0 for unusable frequencies.
    static std::uint64_t constantIncrement(double cyclesPerSample);
    // The phase step of one sample in the per-sample path.
    static std::uint64_t sampleIncrement(double freqHz, double sampleRate);

private:
    const float* table(OscillatorType type, std::int64_t harmonics);
};

} // namespace velbo
