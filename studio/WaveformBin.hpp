#pragma once

namespace velbo {

// One waveform column of a sound lane.
struct WaveformBin {
    float peak = 0;
    float sumSquares = 0;
    int sampleCount = 0;

    bool operator==(const WaveformBin&) const = default;
};

} // namespace velbo
