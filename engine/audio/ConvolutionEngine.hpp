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
    // The bytes of the spectra an engine of an impulse of `length` frames holds.
    static std::int64_t bytesFor(std::int64_t length, std::int64_t blockSize);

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
    // The spectrum of a padded block into partition or slot `at` of a tiled array, with the
    // Nyquist bin's real part in place of bin 0's imaginary part.
    void transform(const float* padded, float* tiled, std::int64_t at);

    // Spectra are stored tile by tile: kTileBins real parts then as many imaginary parts of
    // one partition (or history slot), then the next partition's, so that one tile of all
    // partitions is contiguous and the multiply-accumulate streams through memory once.
    static constexpr std::int64_t kTileBins = 16;

    std::int64_t n_;
    std::int64_t fftSize_;
    std::int64_t partitions_;
    std::int64_t tiles_;
    const RealFFT<float>& fft_;
    FFTBuffer<float> hTiled_;    // impulse partitions
    FFTBuffer<float> histTiled_; // spectra of the last input blocks, by history slot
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
    std::vector<std::int64_t> activeH_, activeX_; // partitions and the slots they meet
    std::int64_t nonZeroBlocksRemaining_ = 0;
};

} // namespace velbo
