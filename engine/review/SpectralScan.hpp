#pragma once

#include "engine/audio/FFT.hpp"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

namespace velbo {

// Streams a 48 kHz stereo signal through an onset detector (half-wave rectified
// spectral flux of 1024-sample Hann frames every 240 samples, with an energy floor, a
// rise test, an adaptive threshold and 30 ms spacing) and, on request, a spectrum
// image of 1440 columns by 180 log-spaced rows (20 kHz at row 0 down to 20 Hz), one
// byte of level per cell (-100 dB .. 0 dB of a full-scale sine as 0 .. 255). Keeps
// only a bounded tail of the signal. One per analysed signal; one thread.
class SpectralScan {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int hop = 240;
    static constexpr int frameSize = 1024;
    static constexpr int wideSize = 4096;
    static constexpr int columns = 1440;
    static constexpr int rows = 180;

    // `samples`: the frames the caller will deliver. Throws "Cannot initialize onset
    // detector" or "Cannot initialize spectrum".
    SpectralScan(std::int64_t samples, bool includePlot);

    // `count` interleaved stereo frames; `final` on the last block.
    void consume(const float* interleaved, std::int64_t count, bool final);
    // Onset times in seconds on the timeline for a range that starts at `from`,
    // ascending. Throws "Cancelled" when `cancel` is set.
    std::vector<double> onsets(double from, const std::atomic<bool>* cancel = nullptr) const;

    // rows × columns bytes, row-major, row 0 = 20 kHz; empty without a plot.
    const std::vector<std::uint8_t>& plot() const { return plot_; }
    const std::vector<float>& levels() const { return levels_; }
    const std::vector<float>& flux() const { return flux_; }

    // The 4096-point bin of each image row.
    static const std::array<int, rows>& bins();

private:
    // Twice the DFT magnitudes of `frame` (n points) into `mags` (n/2 values), bin 0
    // packing the DC and Nyquist terms.
    static void magnitudes(const RealFFT<float>& fft, const float* frame, std::complex<float>* bins, float* mags);
    float sample(std::int64_t absolute) const { return pcm_[static_cast<std::size_t>(absolute - base_)]; }

    std::int64_t size_;
    const RealFFT<float>* detector_;
    const RealFFT<float>* spectrum_ = nullptr;
    std::vector<float> window_, wide_;
    std::vector<float> pcm_;
    std::int64_t base_ = -2048;
    std::int64_t start_ = -512;
    int column_ = 0;
    std::vector<float> levels_, flux_;
    std::vector<float> previous_, current_;
    std::vector<std::uint8_t> plot_;
    FFTBuffer<float> narrowFrame_, wideFrame_;
    FFTBuffer<std::complex<float>> narrowBins_, wideBins_;
    std::vector<float> narrowMags_, wideMags_;
};

} // namespace velbo
