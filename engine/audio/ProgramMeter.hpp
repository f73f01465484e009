#pragma once

#include "engine/audio/Biquad.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velbo {

// Measures a 48 kHz stereo programme the way broadcast loudness is measured: gated
// integrated loudness over K-weighted 400 ms blocks (LUFS), true peak by 4×
// oversampling (dBTP), and on the side the clipped samples, a 10 ms level curve and,
// on request, a 1 ms peak envelope. Feed the programme in order in blocks of `step`
// frames (the last may be shorter), call finish() once, then read the results.
// Loudness and filters run in double precision. Other sample rates are resampled to
// 48 kHz by the mixer before they reach a meter. Used by one thread at a time.
class ProgramMeter {
public:
    static constexpr int step = 4800;           // 100 ms: the loudness step
    static constexpr int envelopeGroup = 48;    // frames per envelope entry (1 ms)
    static constexpr int levelGroup = 480;      // frames per level entry (10 ms)
    static constexpr int taps = 12;             // taps of each oversampling phase

    explicit ProgramMeter(bool collectEnvelope = false);

    // Meters `count` interleaved stereo frames (left, right). A block of exactly `step`
    // frames also feeds the loudness; a shorter one (the programme's end) feeds only
    // peaks, envelope, clipping and levels. Throws "Invalid meter block" unless
    // 1 ≤ count ≤ step.
    void consume(const float* interleaved, int count);
    // Flushes the oversampler's memory into the peaks. Once, after the last block.
    void finish();

    // The gated integrated loudness; none below 400 ms or when every block is gated out.
    std::optional<double> integratedLUFS() const;
    // 20 log10 of the largest sample or interpolated magnitude; none for silence.
    std::optional<double> truePeakDBTP() const;
    // Samples (left and right counted apart) whose magnitude reaches 0.999.
    std::int64_t clippedSamples() const { return clippedSamples_; }
    // Mean square of both channels per 480 frames of each block, in dB (silence: -120).
    const std::vector<double>& levels() const { return levels_; }
    // With collectEnvelope: the largest sample or interpolated magnitude per 48 frames
    // of each block, and one entry for the flushed tail.
    const std::vector<float>& envelope() const { return envelope_; }

    // The four oversampling phases, 12 taps each, newest sample first.
    static const std::array<std::array<float, taps>, 4>& oversamplingFilters();

private:
    // Raises the peak, and the envelope entries from `firstEntry`, with `n` samples.
    void peaks(const float* samples, int n, std::size_t firstEntry);
    // The four interpolated phases of padded[0 .. history + n) into the peaks.
    void interpolate(int n, std::size_t firstEntry);

    std::array<std::array<BiquadState, 2>, 2> delay_{}; // per channel: the two K-weighting stages
    std::vector<double> energy_;
    std::array<std::array<float, taps - 1>, 2> history_{};
    std::vector<float> padded_;       // 11 history samples, then up to `step` new ones
    std::vector<float> interpolated_; // one phase of interpolated samples
    float peak_ = 0;
    bool collectEnvelope_ = false;
    std::vector<float> envelope_;
    std::int64_t clippedSamples_ = 0;
    std::vector<double> levels_;
};

} // namespace velbo
