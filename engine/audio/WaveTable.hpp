#pragma once

#include "engine/audio/GraphNode.hpp"

#include <cstdint>
#include <vector>

namespace velbo {

// One entry of a single-cycle table: the value and the step to the next entry.
struct WaveEntry {
    float value;
    float delta;
};

// Owns one table of (value, delta) pairs; the last delta points back to entry 0.
// Beside it, the values alone with entry 0 repeated at the end: a delta is the float
// difference of two neighbours, so renderers may read half the memory and subtract,
// with the same result, where many tables compete for the caches.
class WaveTableStorage {
public:
    WaveTableStorage(const float* samples, std::size_t count);
    const WaveEntry* ptr() const { return raw_.data(); }
    // count + 1 values.
    const float* samples() const { return samples_.data(); }

private:
    std::vector<WaveEntry> raw_;
    std::vector<float> samples_;
};

// Band-limited single-cycle tables shared by every oscillator of the process.
struct WaveTable {
    static constexpr int kSize = 8192;

    static const WaveEntry* sine();
    static const WaveTableStorage& sineStorage();
    // The table of a type holding harmonics 1 to ceil4(harmonics); built on first use,
    // valid for the life of the process. Sine ignores the count.
    static const WaveEntry* tablePtr(OscillatorType type, std::int64_t harmonics);
    static const WaveTableStorage& storage(OscillatorType type, std::int64_t harmonics);
    // ceil4(h) + 100000 * type: a square with 37 harmonics is 100040.
    static std::int64_t key(OscillatorType type, std::int64_t harmonics);
    // Harmonics below the Nyquist frequency for a frequency, 1 to 512.
    static std::int64_t harmonicsFor(double frequency, double sampleRate);
    // One cycle of the band-limited wave, summed by an inverse real FFT in double precision.
    static std::vector<float> build(OscillatorType type, std::int64_t harmonics);
};

} // namespace velbo
