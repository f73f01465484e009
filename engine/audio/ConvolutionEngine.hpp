#pragma once

#include "engine/audio/FFT.hpp"

#include <complex>
#include <cstdint>
#include <vector>

namespace velbo {

// A uniformly partitioned overlap-add convolver of one channel. Partition size and
// block size are N; transforms are 2N points. Silent input blocks are neither
// transformed nor multiplied, and an idle engine skips everything. Output lags the
// input by N minus the caller's quantum.
class ConvolutionEngine {
public:
    ConvolutionEngine(const float* impulse, std::int64_t length, std::int64_t blockSize);

    // input may be null (silence). Returns true when silent; out is then not written.
    bool processRaw(const float* input, bool isSilent, std::int64_t count, float* out);
    // A block of a long impulse completes during the next call of count frames.
    bool willRunHeavyBlock(std::int64_t count) const;
    bool isIdle() const;

    std::int64_t blockSize() const { return n_; }
    std::int64_t partitions() const { return partitions_; }

private:
    void runBlock();
    void ensurePendingCapacity(std::int64_t n);
    // A spectrum in split form: re[0..N) and im[0..N), with the Nyquist bin's real part in im[0].
    void transform(const float* padded, float* re, float* im);

    std::int64_t n_;
    std::int64_t fftSize_;
    std::int64_t partitions_;
    const RealFFT<float>& fft_;
    FFTBuffer<float> hRe_, hIm_;       // partition p at p * N
    FFTBuffer<float> histRe_, histIm_; // slot s at s * N
    std::vector<char> histNonZero_;
    std::int64_t newestSlot_ = 0;
    std::vector<float> inputAccum_;
    std::int64_t accumCount_ = 0;
    bool accumNonZero_ = false;
    std::vector<float> pendingOutput_;
    std::int64_t pendingReadPos_ = 0;
    std::int64_t pendingWritePos_ = 0;
    std::vector<float> tail_;
    FFTBuffer<float> paddedBuf_;
    FFTBuffer<float> timeDomain_;
    FFTBuffer<std::complex<float>> bins_;
    FFTBuffer<float> yRe_, yIm_;
    std::vector<std::int64_t> activeHOff_, activeXOff_;
    std::int64_t nonZeroBlocksRemaining_ = 0;
};

} // namespace velbo
