#include "engine/audio/ConvolutionEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

typedef float Float4 __attribute__((vector_size(16)));

Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

} // namespace

ConvolutionEngine::ConvolutionEngine(const float* impulse, std::int64_t length, std::int64_t blockSize)
    : n_(blockSize),
      fftSize_(2 * blockSize),
      partitions_(std::max<std::int64_t>((length + blockSize - 1) / blockSize, 1)),
      fft_(RealFFT<float>::ofSize(static_cast<int>(2 * blockSize))),
      hRe_(static_cast<std::size_t>(partitions_ * n_)),
      hIm_(static_cast<std::size_t>(partitions_ * n_)),
      histRe_(static_cast<std::size_t>(partitions_ * n_)),
      histIm_(static_cast<std::size_t>(partitions_ * n_)),
      histNonZero_(static_cast<std::size_t>(partitions_), 0),
      inputAccum_(static_cast<std::size_t>(n_), 0.0f),
      pendingOutput_(static_cast<std::size_t>(n_), 0.0f),
      tail_(static_cast<std::size_t>(n_), 0.0f),
      paddedBuf_(static_cast<std::size_t>(fftSize_)),
      timeDomain_(static_cast<std::size_t>(fftSize_)),
      bins_(static_cast<std::size_t>(n_ + 1)),
      yRe_(static_cast<std::size_t>(n_)),
      yIm_(static_cast<std::size_t>(n_)) {
    activeHOff_.reserve(static_cast<std::size_t>(partitions_));
    activeXOff_.reserve(static_cast<std::size_t>(partitions_));
    for (std::int64_t p = 0; p < partitions_; ++p) {
        std::fill(paddedBuf_.data(), paddedBuf_.data() + fftSize_, 0.0f);
        const std::int64_t from = p * n_;
        const std::int64_t to = std::min(from + n_, length);
        if (to > from) std::copy(impulse + from, impulse + to, paddedBuf_.data());
        transform(paddedBuf_.data(), hRe_.data() + p * n_, hIm_.data() + p * n_);
    }
}

void ConvolutionEngine::transform(const float* padded, float* re, float* im) {
    fft_.forward(padded, bins_.data());
    for (std::int64_t m = 0; m < n_; ++m) {
        re[m] = bins_[static_cast<std::size_t>(m)].real();
        im[m] = bins_[static_cast<std::size_t>(m)].imag();
    }
    im[0] = bins_[static_cast<std::size_t>(n_)].real();
}

bool ConvolutionEngine::isIdle() const {
    return nonZeroBlocksRemaining_ == 0 && !accumNonZero_ && pendingReadPos_ == pendingWritePos_;
}

bool ConvolutionEngine::willRunHeavyBlock(std::int64_t count) const {
    if (isIdle() || partitions_ < 8) return false;
    return accumCount_ + count >= n_;
}

bool ConvolutionEngine::processRaw(const float* input, bool isSilent, std::int64_t count, float* out) {
    const bool silent = isSilent || !input;
    if (silent && isIdle()) {
        // Keep the block position moving so that history slots stay in step with time.
        accumCount_ += count;
        for (std::int64_t b = accumCount_ / n_; b > 0; --b) {
            histNonZero_[static_cast<std::size_t>(newestSlot_)] = 0;
            newestSlot_ = (newestSlot_ + 1) % partitions_;
        }
        accumCount_ %= n_;
        return true;
    }
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t take = std::min(count - done, n_ - accumCount_);
        float* dst = inputAccum_.data() + accumCount_;
        if (silent) {
            std::fill(dst, dst + take, 0.0f);
        } else {
            std::memcpy(dst, input + done, static_cast<std::size_t>(take) * sizeof(float));
            accumNonZero_ = true;
        }
        accumCount_ += take;
        done += take;
        if (accumCount_ == n_) {
            runBlock();
            accumCount_ = 0;
            accumNonZero_ = false;
        }
    }
    const std::int64_t ready = std::min(pendingWritePos_ - pendingReadPos_, count);
    if (ready > 0)
        std::memcpy(out, pendingOutput_.data() + pendingReadPos_, static_cast<std::size_t>(ready) * sizeof(float));
    pendingReadPos_ += ready;
    if (pendingReadPos_ == pendingWritePos_) pendingReadPos_ = pendingWritePos_ = 0;
    std::fill(out + ready, out + count, 0.0f);
    return false;
}

void ConvolutionEngine::ensurePendingCapacity(std::int64_t n) {
    const auto capacity = static_cast<std::int64_t>(pendingOutput_.size());
    if (pendingWritePos_ + n <= capacity) return;
    if (pendingReadPos_ == pendingWritePos_) {
        pendingReadPos_ = pendingWritePos_ = 0;
        if (capacity < n) pendingOutput_.assign(static_cast<std::size_t>(n), 0.0f);
        return;
    }
    const std::int64_t undelivered = pendingWritePos_ - pendingReadPos_;
    if (undelivered + n > capacity) {
        std::vector<float> grown(static_cast<std::size_t>(std::max(undelivered + n, 2 * capacity)), 0.0f);
        std::copy(pendingOutput_.begin() + pendingReadPos_, pendingOutput_.begin() + pendingWritePos_, grown.begin());
        pendingOutput_.swap(grown);
    } else {
        std::copy(pendingOutput_.begin() + pendingReadPos_, pendingOutput_.begin() + pendingWritePos_,
                  pendingOutput_.begin());
    }
    pendingReadPos_ = 0;
    pendingWritePos_ = undelivered;
}

void ConvolutionEngine::runBlock() {
    const auto slot = static_cast<std::size_t>(newestSlot_);
    float peak = 0;
    if (accumNonZero_)
        for (float v : inputAccum_) peak = std::max(peak, std::fabs(v));
    if (peak > 0) {
        nonZeroBlocksRemaining_ = partitions_ + 1;
        histNonZero_[slot] = 1;
    } else if (nonZeroBlocksRemaining_ > 0) {
        histNonZero_[slot] = 0;
        --nonZeroBlocksRemaining_;
    } else {
        histNonZero_[slot] = 0;
        ensurePendingCapacity(n_);
        std::fill(pendingOutput_.begin() + pendingWritePos_, pendingOutput_.begin() + pendingWritePos_ + n_, 0.0f);
        pendingWritePos_ += n_;
        newestSlot_ = (newestSlot_ + 1) % partitions_;
        return;
    }

    if (histNonZero_[slot]) {
        std::copy(inputAccum_.begin(), inputAccum_.end(), paddedBuf_.data());
        std::fill(paddedBuf_.data() + n_, paddedBuf_.data() + fftSize_, 0.0f);
        transform(paddedBuf_.data(), histRe_.data() + newestSlot_ * n_, histIm_.data() + newestSlot_ * n_);
    }

    // Impulse partition p meets the input block of p blocks ago.
    activeHOff_.clear();
    activeXOff_.clear();
    float dc = 0, nyquist = 0;
    for (std::int64_t p = 0, s = newestSlot_; p < partitions_; ++p, s = s == 0 ? partitions_ - 1 : s - 1) {
        if (!histNonZero_[static_cast<std::size_t>(s)]) continue;
        activeHOff_.push_back(p * n_);
        activeXOff_.push_back(s * n_);
        dc += hRe_[static_cast<std::size_t>(p * n_)] * histRe_[static_cast<std::size_t>(s * n_)];
        nyquist += hIm_[static_cast<std::size_t>(p * n_)] * histIm_[static_cast<std::size_t>(s * n_)];
    }

    ensurePendingCapacity(n_);
    float* pending = pendingOutput_.data() + pendingWritePos_;
    if (activeHOff_.empty()) {
        std::copy(tail_.begin(), tail_.end(), pending);
        std::fill(tail_.begin(), tail_.end(), 0.0f);
    } else {
        float* yr = yRe_.data();
        float* yi = yIm_.data();
        std::fill(yr, yr + n_, 0.0f);
        std::fill(yi, yi + n_, 0.0f);
        for (std::size_t a = 0; a < activeHOff_.size(); ++a) {
            const float* hr = hRe_.data() + activeHOff_[a];
            const float* hi = hIm_.data() + activeHOff_[a];
            const float* xr = histRe_.data() + activeXOff_[a];
            const float* xi = histIm_.data() + activeXOff_[a];
            std::int64_t m = 0;
            for (; m + 4 <= n_; m += 4) {
                const Float4 hrv = load4(hr + m), hiv = load4(hi + m), xrv = load4(xr + m), xiv = load4(xi + m);
                store4(yr + m, load4(yr + m) + (hrv * xrv - hiv * xiv));
                store4(yi + m, load4(yi + m) + (hrv * xiv + hiv * xrv));
            }
            for (; m < n_; ++m) {
                yr[m] += hr[m] * xr[m] - hi[m] * xi[m];
                yi[m] += hr[m] * xi[m] + hi[m] * xr[m];
            }
        }
        // Bin 0 holds DC and Nyquist, which multiply as two real numbers.
        bins_[0] = {dc, 0.0f};
        for (std::int64_t m = 1; m < n_; ++m) bins_[static_cast<std::size_t>(m)] = {yr[m], yi[m]};
        bins_[static_cast<std::size_t>(n_)] = {nyquist, 0.0f};
        fft_.inverse(bins_.data(), timeDomain_.data());
        // FFTW's forward transforms are the plain DFT and its inverse is unnormalised, so the
        // product of two spectra comes back fftSize times the linear convolution.
        const float scale = 1.0f / static_cast<float>(fftSize_);
        const float* td = timeDomain_.data();
        for (std::int64_t i = 0; i < n_; ++i) pending[i] = td[i] * scale + tail_[static_cast<std::size_t>(i)];
        for (std::int64_t i = 0; i < n_; ++i) tail_[static_cast<std::size_t>(i)] = td[n_ + i] * scale;
    }
    pendingWritePos_ += n_;
    newestSlot_ = (newestSlot_ + 1) % partitions_;
}

} // namespace velbo
