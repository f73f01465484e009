/*
 * Convolves a stream with a fixed impulse by cutting both into blocks of n_ frames and multiplying
 * their spectra. The constructor transforms the impulse once; processRaw() gathers input until a
 * block is full, runBlock() turns that block into n_ output frames, and processRaw() hands them
 * out from pendingOutput_. histTiled_ is a ring of input spectra, and histNonZero_ tells which of
 * its slots may be read. Calls change this state without locking, so one engine serves one stream,
 * in order.
 */
#include "engine/audio/ConvolutionEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

// Must equal ConvolutionEngine::kTileBins: the strides below assume the layout that transform()
// writes.
constexpr std::int64_t kTile = 16;
typedef float Tile __attribute__((vector_size(kTile * sizeof(float))));

// Y = sum over the active pairs, in order, of H x X, tile by tile with the sums held in
// registers; bins of tile t go to bins[16 t ...] (bin 0 is the caller's).
__attribute__((target_clones("avx512f", "avx2", "default"))) void multiplyAccumulate(
    const float* h, const float* x, std::int64_t tiles, std::int64_t partitions, const std::int64_t* activeH,
    const std::int64_t* activeX, std::size_t active, std::int64_t bins, std::complex<float>* out) {
    const std::int64_t tileFloats = 2 * kTile;
    for (std::int64_t t = 0; t < tiles; ++t) {
        // Each tile holds all partitions side by side, so tile t starts t * partitions * 32 floats
        // in.
        const float* ht = h + t * partitions * tileFloats;
        const float* xt = x + t * partitions * tileFloats;
        Tile yr{}, yi{};
        for (std::size_t a = 0; a < active; ++a) {
            Tile hr, hi, xr, xi;
            std::memcpy(&hr, ht + activeH[a] * tileFloats, sizeof(Tile));
            std::memcpy(&hi, ht + activeH[a] * tileFloats + kTile, sizeof(Tile));
            std::memcpy(&xr, xt + activeX[a] * tileFloats, sizeof(Tile));
            std::memcpy(&xi, xt + activeX[a] * tileFloats + kTile, sizeof(Tile));
            yr = yr + (hr * xr - hi * xi);
            yi = yi + (hr * xi + hi * xr);
        }
        // The last tile may be only partly used when the block size is no multiple of 16; the
        // bound keeps its spare lanes from running over the Nyquist bin at out[bins].
        for (std::int64_t lane = 0; lane < kTile && t * kTile + lane < bins; ++lane)
            out[t * kTile + lane] = {yr[lane], yi[lane]};
    }
}

} // namespace

// Rounds the impulse up to whole partitions: 5000 frames at a block size of 2048 give 3, the last
// holding 904 frames and zeros. An empty impulse still gets one partition of zeros. Each partition
// is padded to twice its length so that the circular product of two blocks cannot wrap round. The
// impulse is not kept after construction.
ConvolutionEngine::ConvolutionEngine(const float* impulse, std::int64_t length, std::int64_t blockSize)
    : n_(blockSize),
      fftSize_(2 * blockSize),
      partitions_(std::max<std::int64_t>((length + blockSize - 1) / blockSize, 1)),
      tiles_((blockSize + kTileBins - 1) / kTileBins),
      fft_(RealFFT<float>::ofSize(static_cast<int>(2 * blockSize))),
      hTiled_(static_cast<std::size_t>(tiles_ * partitions_ * 2 * kTileBins)),
      histTiled_(static_cast<std::size_t>(tiles_ * partitions_ * 2 * kTileBins)),
      histNonZero_(static_cast<std::size_t>(partitions_), 0),
      inputAccum_(static_cast<std::size_t>(n_), 0.0f),
      pendingOutput_(static_cast<std::size_t>(n_), 0.0f),
      tail_(static_cast<std::size_t>(n_), 0.0f),
      paddedBuf_(static_cast<std::size_t>(fftSize_)),
      timeDomain_(static_cast<std::size_t>(fftSize_)),
      bins_(static_cast<std::size_t>(n_ + 1)) {
    activeH_.reserve(static_cast<std::size_t>(partitions_));
    activeX_.reserve(static_cast<std::size_t>(partitions_));
    for (std::int64_t p = 0; p < partitions_; ++p) {
        std::fill(paddedBuf_.data(), paddedBuf_.data() + fftSize_, 0.0f);
        const std::int64_t from = p * n_;
        const std::int64_t to = std::min(from + n_, length);
        if (to > from) std::copy(impulse + from, impulse + to, paddedBuf_.data());
        transform(paddedBuf_.data(), hTiled_.data(), p);
    }
}

// Repeats the constructor's rounding and must change with it, since budgets are charged from this
// before an engine exists. For 5000 frames at 2048: 2 arrays * 128 tiles * 3 partitions * 32
// floats * 4 bytes = 98304. The small work buffers are not counted.
std::int64_t ConvolutionEngine::bytesFor(std::int64_t length, std::int64_t blockSize) {
    const std::int64_t partitions = std::max<std::int64_t>((length + blockSize - 1) / blockSize, 1);
    const std::int64_t tiles = (blockSize + kTileBins - 1) / kTileBins;
    // The impulse's spectra and as many of the input's history.
    return 2 * tiles * partitions * 2 * kTileBins * static_cast<std::int64_t>(sizeof(float));
}

void ConvolutionEngine::transform(const float* padded, float* tiled, std::int64_t at) {
    fft_.forward(padded, bins_.data());
    for (std::int64_t t = 0; t < tiles_; ++t) {
        float* re = tiled + (t * partitions_ + at) * 2 * kTileBins;
        float* im = re + kTileBins;
        for (std::int64_t lane = 0; lane < kTileBins && t * kTileBins + lane < n_; ++lane) {
            re[lane] = bins_[static_cast<std::size_t>(t * kTileBins + lane)].real();
            im[lane] = bins_[static_cast<std::size_t>(t * kTileBins + lane)].imag();
        }
    }
    // The DC bin of a real signal has no imaginary part, so its place holds the Nyquist value and
    // a spectrum of n_ + 1 bins fits in n_ complex places.
    tiled[at * 2 * kTileBins + kTileBins] = bins_[static_cast<std::size_t>(n_)].real();
}

// Idle means that no past block can still sound, the partial block has had no sound, and every
// finished frame was delivered. By then inputAccum_ holds only zeros, so processRaw() can skip
// writing silence into it.
bool ConvolutionEngine::isIdle() const {
    return nonZeroBlocksRemaining_ == 0 && !accumNonZero_ && pendingReadPos_ == pendingWritePos_;
}

// With blocks of 2048 and calls of 128 frames this turns true once 1920 frames are gathered.
// Impulses under 8 partitions are never reported as heavy.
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
        // accumCount_ advances by count modulo n_ on this path as on the other, so two engines fed
        // the same counts fill their blocks in the same call.
        accumCount_ %= n_;
        return true;
    }
    for (std::int64_t done = 0; done < count;) {
        // Stops at the block's end, so a call longer than the room left runs one or more blocks on
        // the way.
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
    // Until the first block is done nothing is ready and out is filled with zeros. With blocks of
    // 2048 and calls of 128, fifteen calls give zeros and the sixteenth runs the block and
    // delivers its first 128 frames.
    const std::int64_t ready = std::min(pendingWritePos_ - pendingReadPos_, count);
    if (ready > 0)
        std::memcpy(out, pendingOutput_.data() + pendingReadPos_, static_cast<std::size_t>(ready) * sizeof(float));
    pendingReadPos_ += ready;
    if (pendingReadPos_ == pendingWritePos_) pendingReadPos_ = pendingWritePos_ = 0;
    std::fill(out + ready, out + count, 0.0f);
    return false;
}

// Makes room for n frames after pendingWritePos_, by rewinding an empty queue, moving undelivered
// frames to the front, or growing. Both positions and the storage may change, so take pointers
// into pendingOutput_ only after this call.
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
    // accumNonZero_ only says that some input was not marked silent; the peak finds blocks that
    // are zero all the same and spares their transform.
    if (accumNonZero_)
        for (float v : inputAccum_) peak = std::max(peak, std::fabs(v));
    if (peak > 0) {
        // Keeps the engine running until the impulse has rung out. With 3 partitions the count
        // starts at 4: two silent blocks still meet this one, the third flushes tail_, and the
        // fourth yields zeros and brings the count to 0.
        nonZeroBlocksRemaining_ = partitions_ + 1;
        histNonZero_[slot] = 1;
    } else if (nonZeroBlocksRemaining_ > 0) {
        histNonZero_[slot] = 0;
        --nonZeroBlocksRemaining_;
    } else {
        // Nothing is ringing, yet a block of zeros is queued so that output frames keep pace with
        // input frames.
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
        transform(paddedBuf_.data(), histTiled_.data(), newestSlot_);
    }

    // Impulse partition p meets the input block of p blocks ago.
    activeH_.clear();
    activeX_.clear();
    float dc = 0, nyquist = 0;
    const float* h0 = hTiled_.data();
    const float* x0 = histTiled_.data();
    // Walks back in time from the newest slot, wrapping at 0: with 3 partitions and newestSlot_ 1,
    // partitions 0, 1, 2 meet slots 1, 0, 2. Slots flagged zero are skipped, which matters because
    // their spectra are left over from older blocks.
    for (std::int64_t p = 0, s = newestSlot_; p < partitions_; ++p, s = s == 0 ? partitions_ - 1 : s - 1) {
        if (!histNonZero_[static_cast<std::size_t>(s)]) continue;
        activeH_.push_back(p);
        activeX_.push_back(s);
        dc += h0[p * 2 * kTileBins] * x0[s * 2 * kTileBins];
        nyquist += h0[p * 2 * kTileBins + kTileBins] * x0[s * 2 * kTileBins + kTileBins];
    }

    ensurePendingCapacity(n_);
    float* pending = pendingOutput_.data() + pendingWritePos_;
    // No block in the history sounds any more, so only the overlap of the last product is left to
    // deliver.
    if (activeH_.empty()) {
        std::copy(tail_.begin(), tail_.end(), pending);
        std::fill(tail_.begin(), tail_.end(), 0.0f);
    } else {
        multiplyAccumulate(hTiled_.data(), histTiled_.data(), tiles_, partitions_, activeH_.data(), activeX_.data(),
                           activeH_.size(), n_, bins_.data());
        // Bin 0 holds DC and Nyquist, which multiply as two real numbers.
        bins_[0] = {dc, 0.0f};
        bins_[static_cast<std::size_t>(n_)] = {nyquist, 0.0f};
        fft_.inverse(bins_.data(), timeDomain_.data());
        // FFTW's forward transforms are the plain DFT and its inverse is unnormalised, so the
        // product of two spectra comes back fftSize times the linear convolution.
        const float scale = 1.0f / static_cast<float>(fftSize_);
        const float* td = timeDomain_.data();
        // Overlap-add: the first n_ frames join the tail saved by the previous block, and the last
        // n_ become the tail for the next. The old tail must be used before it is overwritten.
        for (std::int64_t i = 0; i < n_; ++i) pending[i] = td[i] * scale + tail_[static_cast<std::size_t>(i)];
        for (std::int64_t i = 0; i < n_; ++i) tail_[static_cast<std::size_t>(i)] = td[n_ + i] * scale;
    }
    pendingWritePos_ += n_;
    // Between blocks newestSlot_ names the slot the next block will fill, which is the oldest one.
    newestSlot_ = (newestSlot_ + 1) % partitions_;
}

} // namespace velbo
