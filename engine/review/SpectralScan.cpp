/*
 * Turns a stream of stereo blocks into per-frame energy and spectral flux, and optionally into a
 * spectrum image, then picks onsets from the stored frames. Each consume call folds its block to
 * mono, appends it to a short tail buffer and analyses as many onset frames and image columns as
 * the buffered samples allow. Sample positions are absolute, with base_ as the position of the
 * first buffered sample. Blocks must arrive in order and the last one must be marked final,
 * because the padding it adds completes the last columns. onsets reads the whole flux history, so
 * it belongs after that block.
 */
#include "SpectralScan.hpp"

#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velbo {

namespace {

// The periodic Hann window with peak 1.
std::vector<float> hann(int n) {
    std::vector<float> w(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) w[static_cast<std::size_t>(k)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / n));
    return w;
}

// Turns a failure to set up the transform into the caller's message. The scan keeps the returned
// address without owning it, so the transform must outlive the scan.
const RealFFT<float>* transform(int n, const char* failure) {
    try {
        return &RealFFT<float>::ofSize(n);
    } catch (const std::exception&) {
        throw RuzodiError(failure);
    }
}

} // namespace

const std::array<int, SpectralScan::rows>& SpectralScan::bins() {
    static const std::array<int, rows> table = [] {
        std::array<int, rows> t{};
        for (int r = 0; r < rows; ++r) {
            double f = 20 * std::pow(1000.0, (rows - 1 - r) / double(rows - 1));
            // A bin is 48000 / 4096, about 11.7 Hz, wide: row 0 at 20000 Hz gives 1706.67 and so
            // bin 1707, and the last row at 20 Hz gives 1.71 and so bin 2.
            t[static_cast<std::size_t>(r)] = std::max(1, static_cast<int>(std::round(f * wideSize / sampleRate)));
        }
        return t;
    }();
    return table;
}

// pcm_ starts with 2048 zeros standing for positions -2048 to -1. They let the first onset frame
// start at -512, centred on sample 0, and let early image columns reach half a wide window before
// the signal.
SpectralScan::SpectralScan(std::int64_t samples, bool includePlot)
    : size_(samples), detector_(transform(frameSize, "Cannot initialize onset detector")), window_(hann(frameSize)),
      pcm_(2048, 0.0f), previous_(frameSize / 2, 0.0f), current_(frameSize / 2, 0.0f), narrowFrame_(frameSize),
      narrowBins_(frameSize / 2 + 1), narrowMags_(frameSize / 2) {
    if (includePlot) {
        spectrum_ = transform(wideSize, "Cannot initialize spectrum");
        wide_ = hann(wideSize);
        plot_.assign(static_cast<std::size_t>(rows) * columns, 0);
        wideFrame_ = FFTBuffer<float>(wideSize);
        wideBins_ = FFTBuffer<std::complex<float>>(wideSize / 2 + 1);
        wideMags_.assign(wideSize / 2, 0.0f);
    }
}

void SpectralScan::magnitudes(const RealFFT<float>& fft, const float* frame, std::complex<float>* bins, float* mags) {
    fft.forward(frame, bins);
    // FFTW gives the plain DFT X[0 .. n/2]. The thresholds and the image scale were set
    // on a packed real FFT that reads 2|X[k]|, with the real DC and Nyquist terms
    // sharing bin 0: mags[0] = 2·sqrt(X[0]² + X[n/2]²).
    int half = fft.size() / 2;
    mags[0] = 2 * std::sqrt(bins[0].real() * bins[0].real() + bins[half].real() * bins[half].real());
    // Plain square roots: the levels here never come near overflow, and hypot is slow.
    for (int k = 1; k < half; ++k) mags[k] = 2 * std::sqrt(std::norm(bins[k]));
}

void SpectralScan::consume(const float* interleaved, std::int64_t count, bool final) {
    // Mono fold; channels in opposite phase fold by their difference, not to silence.
    count = std::max<std::int64_t>(count, 0);
    // The sign is chosen once per block from the correlation of the two channels. With left 0.5
    // and right -0.5 the product is negative, so the fold gives 0.5 * (0.5 + 0.5) = 0.5 where a
    // plain average would give 0.
    float dot = 0;
    for (std::int64_t i = 0; i < count; ++i) dot += interleaved[2 * i] * interleaved[2 * i + 1];
    float sign = dot >= 0 ? 1.0f : -1.0f;
    std::size_t at = pcm_.size();
    pcm_.resize(at + static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        pcm_[at + static_cast<std::size_t>(i)] = 0.5f * (interleaved[2 * i] + sign * interleaved[2 * i + 1]);
    // Column centres lie inside the signal, so half a wide window of zeros is enough to finish the
    // last of them.
    if (final) pcm_.resize(pcm_.size() + 2048, 0.0f);
    std::int64_t end = base_ + static_cast<std::int64_t>(pcm_.size());

    const std::size_t half = frameSize / 2;
    // Frames stop at size_, so the final padding never enters an onset frame. A signal under 512
    // samples yields no frame at all.
    while (start_ + frameSize <= std::min(size_, end)) {
        float energy = 0;
        for (int k = 0; k < frameSize; ++k) {
            float v = sample(start_ + k) * window_[static_cast<std::size_t>(k)];
            narrowFrame_[static_cast<std::size_t>(k)] = v;
            energy += v * v;
        }
        levels_.push_back(energy);
        magnitudes(*detector_, narrowFrame_.data(), narrowBins_.data(), narrowMags_.data());
        // The logarithm compresses the magnitudes, so a quiet attack is not swamped by loud steady
        // sound.
        for (std::size_t k = 0; k < half; ++k) current_[k] = std::log1p(narrowMags_[k]);
        float flux = 0;
        // Only growth counts, and bin 0 is skipped because it mixes DC and Nyquist. The first
        // frame is compared with zeros, so its whole spectrum counts as growth.
        for (std::size_t k = 1; k < half; ++k) flux += std::max(0.0f, current_[k] - previous_[k]);
        std::swap(previous_, current_);
        flux_.push_back(flux);
        start_ += hop;
    }

    if (spectrum_) {
        const auto& rowBins = bins();
        while (column_ < columns) {
            // Columns are centred in equal slices of the signal: 1440000 samples give slices of
            // 1000 and centres at 500, 1500 and so on.
            std::int64_t o = (2 * std::int64_t{column_} + 1) * size_ / (2 * columns);
            if (end < o + wideSize / 2) break;
            for (int k = 0; k < wideSize; ++k)
                wideFrame_[static_cast<std::size_t>(k)] = sample(o - wideSize / 2 + k) * wide_[static_cast<std::size_t>(k)];
            magnitudes(*spectrum_, wideFrame_.data(), wideBins_.data(), wideMags_.data());
            for (int r = 0; r < rows; ++r) {
                auto b = static_cast<std::size_t>(rowBins[static_cast<std::size_t>(r)]);
                // The neighbouring bins are included so a tone between two bins still shows in its
                // row; bin 0 is kept out.
                float m = std::max({wideMags_[std::max<std::size_t>(b - 1, 1)], wideMags_[b], wideMags_[b + 1]});
                // A full-scale sine under this window peaks at 2048 in the doubled magnitudes,
                // which maps to 0 dB and byte 255. At -50 dB, d is 0.5 and the byte is 127. The
                // lower limit keeps the logarithm finite on silence.
                double v = std::max(static_cast<double>(m * (1.0f / 2048)), 1e-9);
                double d = (20 * std::log10(v) + 100) / 100;
                auto byte = d >= 1 ? std::uint8_t{255} : static_cast<std::uint8_t>(std::trunc(std::max(d, 0.0) * 255));
                plot_[static_cast<std::size_t>(r) * columns + static_cast<std::size_t>(column_)] = byte;
            }
            ++column_;
        }
    }

    // Keep what the next onset frame and spectrum column can still need.
    if (pcm_.size() > static_cast<std::size_t>(wideSize)) {
        // A pending column needs at most the last 4095 samples and a pending onset frame fewer
        // still, so a tail of 4096 suffices. base_ moves by the same amount to keep absolute
        // positions valid.
        std::size_t drop = pcm_.size() - wideSize;
        pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ += static_cast<std::int64_t>(drop);
    }
}

std::vector<double> SpectralScan::onsets(double from, const std::atomic<bool>* cancel) const {
    std::vector<double> out;
    const std::size_t n = flux_.size();
    if (n == 0) return out;
    // Levels are energies, so this factor puts the floor 45 dB below the loudest frame.
    float floor = *std::max_element(levels_.begin(), levels_.end()) * 3.1622778e-5f;
    std::vector<float> sorted(flux_);
    std::sort(sorted.begin(), sorted.end());
    // The gate is 6% of the 95th percentile of flux, which a few extreme attacks cannot raise
    // much.
    float gate = 0.06f * sorted[static_cast<std::size_t>(static_cast<double>(n - 1) * 0.95)];
    double last = -1;
    std::vector<float> neighbourhood;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 4096 == 0 && cancel && cancel->load(std::memory_order_relaxed)) throw RuzodiError("Cancelled");
        if (!(flux_[i] > gate)) continue;
        std::size_t lo = i >= 3 ? i - 3 : 0, hi = std::min(i + 3, n - 1);
        bool loud = false;
        for (std::size_t j = i; j <= hi; ++j) loud = loud || levels_[j] > floor;
        if (!loud) continue;
        // Equal neighbours can both pass as the local maximum; the 30 ms spacing below then drops
        // the later one.
        if (flux_[i] != *std::max_element(flux_.begin() + static_cast<std::ptrdiff_t>(lo), flux_.begin() + static_cast<std::ptrdiff_t>(hi) + 1))
            continue;
        if (i >= 3) {
            float rise = *std::max_element(levels_.begin() + static_cast<std::ptrdiff_t>(i), levels_.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
            // Energy has to exceed the quietest of the three preceding frames by 12%, which
            // rejects changes of timbre without a rise in level.
            float before = std::min({levels_[i - 3], levels_[i - 2], levels_[i - 1]});
            if (!(rise > 1.12f * before)) continue;
        } else if (from > 0) {
            continue; // no history: only a range that starts at 0 may open with an onset
        }
        std::size_t a = i >= 20 ? i - 20 : 0, b = std::min(i + 20, n - 1);
        // The median of up to 41 frames, about 100 ms to either side, raises the threshold in busy
        // passages.
        neighbourhood.assign(flux_.begin() + static_cast<std::ptrdiff_t>(a), flux_.begin() + static_cast<std::ptrdiff_t>(b) + 1);
        auto middle = neighbourhood.begin() + static_cast<std::ptrdiff_t>(neighbourhood.size() / 2);
        std::nth_element(neighbourhood.begin(), middle, neighbourhood.end());
        if (!(flux_[i] > gate + 1.5f * *middle)) continue;
        // Frame i is centred on sample 240 * i, so its index converts straight to time: frame 200
        // is 1 second after from.
        double t = from + hop * static_cast<double>(i) / sampleRate;
        if (t - last < 0.03) continue;
        out.push_back(t);
        last = t;
    }
    return out;
}

} // namespace velbo
