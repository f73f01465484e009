#pragma once

#include <cstdint>

namespace velbo {

// One waveform column of a sound lane: the largest magnitude and the sum of squares
// of its samples over all channels, and how many samples were summed (RMS =
// sqrt(sumSquares / sampleCount)); a column the file never reached stays zero.
struct WaveformBin {
    float peak = 0;
    float sumSquares = 0;
    std::int64_t sampleCount = 0;

    bool operator==(const WaveformBin&) const = default;
};

} // namespace velbo
