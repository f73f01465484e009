/*
 * Meters stereo audio block by block and sums it up as loudness, true peak, clipping count, level
 * curve and optional envelope. consume separates the channels, puts each one's last 11 samples in
 * front of the new ones, and passes the result through the peak search, the interpolator and, for
 * full blocks, the weighting filters. History and filter state carry over between calls, so blocks
 * must arrive in order. finish pushes the remaining history through the interpolator, and the
 * loudness gating happens only when the result is asked for.
 */
#include "ProgramMeter.hpp"

#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velbo {

namespace {

// A 12-tap filter needs the 11 samples before the current one.
constexpr int memory = ProgramMeter::taps - 1;

// The K-weighting of the broadcast loudness recommendation at 48 kHz: a high shelf
// (the head's effect) followed by the revised low-frequency B-curve high-pass.
constexpr BiquadCoefficients preFilter{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                       0.73248077421585};
constexpr BiquadCoefficients highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

double loudness(double z) { return -0.691 + 10 * std::log10(z); }

float largestMagnitude(const float* x, int n) {
    float m = 0;
    // std::max keeps m when the other value is NaN, so a NaN sample never raises a peak.
    for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

} // namespace

const std::array<std::array<float, ProgramMeter::taps>, 4>& ProgramMeter::oversamplingFilters() {
    // A Hann-windowed sinc of 48 taps at four times the rate, split into its four
    // phases; each phase sums to one so a constant passes unchanged.
    static const auto filters = [] {
        std::array<std::array<float, taps>, 4> out{};
        for (int p = 0; p < 4; ++p) {
            std::array<double, taps> h{};
            double sum = 0;
            for (int j = 0; j < taps; ++j) {
                // Phase p takes every fourth tap of the 48: phase 1 uses 1, 5, up to 45.
                int n = p + 4 * j;
                double x = (n - 23.5) / 4;
                double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (n + 0.5) / 48);
                h[static_cast<std::size_t>(j)] = window * sinc;
                sum += window * sinc;
            }
            // The order is reversed on storing, so slot 0 holds the tap for j = 11. interpolate
            // multiplies slot k by x[i - k], which pairs slot 0 with the newest sample.
            for (int j = 0; j < taps; ++j)
                out[static_cast<std::size_t>(p)][static_cast<std::size_t>(taps - 1 - j)] = static_cast<float>(h[static_cast<std::size_t>(j)] / sum);
        }
        return out;
    }();
    return filters;
}

ProgramMeter::ProgramMeter(bool collectEnvelope)
    : padded_(static_cast<std::size_t>(memory + step)), interpolated_(static_cast<std::size_t>(step)),
      collectEnvelope_(collectEnvelope) {}

void ProgramMeter::peaks(const float* samples, int n, std::size_t firstEntry) {
    peak_ = std::max(peak_, largestMagnitude(samples, n));
    if (!collectEnvelope_) return;
    for (int g = 0; g * envelopeGroup < n; ++g) {
        float& entry = envelope_[firstEntry + static_cast<std::size_t>(g)];
        // An entry is raised, never overwritten, because both channels, with their raw samples and
        // four phases each, share it. For n = 100 the groups hold 48, 48 and 4 frames.
        entry = std::max(entry, largestMagnitude(samples + g * envelopeGroup, std::min(envelopeGroup, n - g * envelopeGroup)));
    }
}

void ProgramMeter::interpolate(int n, std::size_t firstEntry) {
    const float* x = padded_.data() + memory; // x[i - k] reaches back into the history
    for (const auto& h : oversamplingFilters()) {
        for (int i = 0; i < n; ++i) {
            float y = 0;
            for (int k = 0; k < taps; ++k) y += h[static_cast<std::size_t>(k)] * x[i - k];
            interpolated_[static_cast<std::size_t>(i)] = y;
        }
        peaks(interpolated_.data(), n, firstEntry);
    }
}

void ProgramMeter::consume(const float* interleaved, int n) {
    if (n < 1 || n > step) throw RuzodiError("Invalid meter block");
    std::size_t groups = static_cast<std::size_t>((n + envelopeGroup - 1) / envelopeGroup);
    std::size_t firstEntry = envelope_.size();
    // The new entries must exist before the channel loop, since peaks indexes them from
    // firstEntry.
    if (collectEnvelope_) envelope_.resize(envelope_.size() + groups, 0.0f);
    double energy = 0;
    for (std::size_t c = 0; c < 2; ++c) {
        std::copy(history_[c].begin(), history_[c].end(), padded_.begin());
        float* samples = padded_.data() + memory;
        for (int i = 0; i < n; ++i) samples[i] = interleaved[2 * i + static_cast<int>(c)];
        // Saved before the other channel overwrites padded_. With n = 5, the copy keeps 6 older
        // samples and the 5 new ones.
        std::copy(padded_.begin() + n, padded_.begin() + n + memory, history_[c].begin());
        peaks(samples, n, firstEntry);
        interpolate(n, firstEntry);
        // A short block adds no energy and does not advance the filters either, so it belongs only
        // at the end of the programme.
        if (n == step) {
            auto& [shelf, rlb] = delay_[c];
            for (int i = 0; i < n; ++i) {
                double y = Biquad::step(highPass, rlb, Biquad::step(preFilter, shelf, static_cast<double>(samples[i])));
                energy += y * y;
            }
        }
    }
    if (n == step) energy_.push_back(energy);

    for (int i = 0; i < 2 * n; ++i)
        if (std::fabs(interleaved[i]) >= 0.999f) ++clippedSamples_;

    for (int g = 0; g < n; g += levelGroup) {
        int frames = std::min(levelGroup, n - g);
        double sum = 0;
        for (int i = 2 * g; i < 2 * (g + frames); ++i) sum += static_cast<double>(interleaved[i]) * interleaved[i];
        // The floor of 1e-12 keeps the logarithm finite and sets silence at -120 dB.
        levels_.push_back(10 * std::log10(std::max(sum / (2.0 * frames), 1e-12)));
    }
}

void ProgramMeter::finish() {
    // The last 11 samples of each channel have interpolated points still to come.
    std::size_t lastEntry = envelope_.size();
    // One entry is enough for the tail, because 11 samples fit in a single group of 48, and both
    // channels raise it.
    if (collectEnvelope_) envelope_.push_back(0.0f);
    for (auto& history : history_) {
        // The zeros after the history stand in for the samples that never come, letting the last
        // real ones pass through every tap.
        std::fill(padded_.begin(), padded_.end(), 0.0f);
        std::copy(history.begin(), history.end(), padded_.begin());
        history.fill(0.0f);
        interpolate(memory, lastEntry);
    }
}

std::optional<double> ProgramMeter::integratedLUFS() const {
    if (energy_.size() <= 3) return std::nullopt;
    // 400 ms blocks overlapping by 75 %: each channel's mean square, summed over the channels.
    std::vector<double> blocks;
    for (std::size_t i = 0; i + 3 < energy_.size(); ++i) {
        double z = (energy_[i] + energy_[i + 1] + energy_[i + 2] + energy_[i + 3]) / (4.0 * step);
        // The first gate is absolute, and testing z > 0 beforehand keeps silent blocks away from
        // the logarithm.
        if (z > 0 && loudness(z) > -70) blocks.push_back(z);
    }
    if (blocks.empty()) return std::nullopt;
    auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (double v : values) sum += v;
        return sum / static_cast<double>(values.size());
    };
    // The second gate is relative, and averages energies rather than decibels. Blocks of 1 and
    // 0.01 average 0.505, or about -3.66, giving a threshold of -13.66; the quiet block at -20.69
    // is dropped and the result is -0.691.
    double threshold = loudness(mean(blocks)) - 10;
    std::erase_if(blocks, [&](double z) { return !(loudness(z) > threshold); });
    if (blocks.empty()) return std::nullopt;
    return loudness(mean(blocks));
}

std::optional<double> ProgramMeter::truePeakDBTP() const {
    if (!(peak_ > 0)) return std::nullopt;
    // A peak of 0.5 gives about -6.02, and interpolated peaks above 1 give positive values.
    return 20 * std::log10(static_cast<double>(peak_));
}

} // namespace velbo
