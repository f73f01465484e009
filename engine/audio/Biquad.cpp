/*
 * Designs second-order filter sections and runs many channels through them at once. A single lane
 * goes straight through step(); several lanes are cut into blocks of at most kQuantum frames and
 * into groups of one or two vectors. Each group loads its lanes' histories, filters, and stores
 * them back, which is how the next block carries on where the last one ended.
 */
#include "engine/audio/Biquad.hpp"

#include "engine/audio/LaneFrames.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

using lanes::kWidth;
using Lanes = lanes::Doubles;

// Input for lanes without a plane and for padding lanes. It holds one quantum, so a chunk may not
// be longer than that.
alignas(64) const float kZeros[kQuantum] = {};

// V vectors of kWidth lanes: up to V * kWidth lanes, the rest padded with silent lanes
// whose results go to discard. Planes are turned into frames of lanes in buf (eight by
// eight), filtered in place, and turned back into planes.
template <int V>
__attribute__((always_inline)) inline void filterChunk(const BiquadLane* group, std::size_t n, std::int64_t from,
                                                       std::int64_t count, double* buf, float* discard) {
    constexpr int kStride = V * kWidth;
    // Padding lanes keep zero coefficients and zero history, so they compute zeros.
    Lanes b0[V]{}, b1[V]{}, b2[V]{}, a1[V]{}, a2[V]{}, x1[V]{}, x2[V]{}, y1[V]{}, y2[V]{};
    const float* in[kStride] = {};
    float* out[kStride] = {};
    for (int v = 0; v < V; ++v) {
        for (int l = 0; l < kWidth; ++l) {
            const auto j = static_cast<std::size_t>(v * kWidth + l);
            in[j] = kZeros;
            out[j] = discard;
            if (j >= n) continue;
            const BiquadCoefficients& k = *group[j].coeffs;
            const BiquadState& s = *group[j].state;
            b0[v][l] = k.b0, b1[v][l] = k.b1, b2[v][l] = k.b2, a1[v][l] = k.a1, a2[v][l] = k.a2;
            x1[v][l] = s.x1, x2[v][l] = s.x2, y1[v][l] = s.y1, y2[v][l] = s.y2;
            // The offset is applied only to a real plane; a lane without input stays on kZeros,
            // which has no frames beyond the first quantum.
            if (group[j].in) in[j] = group[j].in + from;
            out[j] = group[j].out + from;
        }
    }
    // The whole chunk is gathered into buf before any output plane is written, so a lane may have
    // the same plane as input and output.
    for (int v = 0; v < V; ++v) lanes::planesToFrames(in + v * kWidth, count, buf + v * kWidth, kStride);
    for (std::int64_t i = 0; i < count; ++i) {
        double* frame = buf + i * kStride;
        for (int v = 0; v < V; ++v) {
            Lanes x;
            std::memcpy(&x, frame + v * kWidth, sizeof x);
            // Keep the terms grouped as in step(); another grouping would round differently.
            const Lanes y = b0[v] * x + b1[v] * x1[v] + b2[v] * x2[v] - a1[v] * y1[v] - a2[v] * y2[v];
            // The older value moves first, or x1 would be overwritten before x2 has taken it.
            x2[v] = x1[v];
            x1[v] = x;
            y2[v] = y1[v];
            y1[v] = y;
            std::memcpy(frame + v * kWidth, &y, sizeof y);
        }
    }
    for (int v = 0; v < V; ++v) lanes::framesToPlanes(buf + v * kWidth, kStride, count, out + v * kWidth);
    // Runs over the n real lanes only, because padding lanes have no state to write to. With
    // kWidth 8, lane 11 is found in vector 1, element 3.
    for (std::size_t j = 0; j < n; ++j) {
        const int v = static_cast<int>(j) / kWidth, l = static_cast<int>(j) % kWidth;
        *group[j].state = {x1[v][l], x2[v][l], y1[v][l], y2[v][l]};
    }
}

// Two vectors in flight hide the latency of the recursion; one when few lanes are left.
__attribute__((target_clones("avx512f", "avx2", "default"))) void filterLanesWide(const BiquadLane* group,
                                                                                 std::size_t laneCount,
                                                                                 std::int64_t from, std::int64_t count,
                                                                                 double* buf, float* discard) {
    for (std::size_t done = 0; done < laneCount;) {
        // With kWidth 8, 20 lanes become one group of 16 in two vectors and one of 4 in a single
        // padded vector.
        const std::size_t n = std::min<std::size_t>(laneCount - done, 2 * kWidth);
        if (n > kWidth) filterChunk<2>(group + done, n, from, count, buf, discard);
        else filterChunk<1>(group + done, n, from, count, buf, discard);
        done += n;
    }
}

} // namespace

void Biquad::filterLanes(const BiquadLane* lanes, std::size_t laneCount, std::int64_t count) {
    // One lane gains nothing from vectors, so it runs in one pass of any length. Missing input
    // still steps the filter with zeros, which lets its tail ring out.
    if (laneCount == 1) {
        BiquadState s = *lanes[0].state;
        const BiquadCoefficients k = *lanes[0].coeffs;
        const float* in = lanes[0].in;
        float* out = lanes[0].out;
        for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(step(k, s, in ? in[i] : 0.0));
        *lanes[0].state = s;
        return;
    }
    // Sized for the widest frame, two vectors, times one quantum; the loop below cuts count to
    // fit.
    alignas(64) double buf[kQuantum * 2 * kWidth];
    alignas(64) float discard[kQuantum];
    for (std::int64_t from = 0; from < count; from += kQuantum)
        filterLanesWide(lanes, laneCount, from, std::min(count - from, kQuantum), buf, discard);
}

double Biquad::clampFrequency(double freq, double sampleRate) {
    double fc = freq;
    // Keeping the frequency above zero and below half the rate keeps sin(w0) positive, so alpha
    // does not vanish at either end. At 48000 Hz the upper limit is 23997.6 Hz.
    if (fc <= 1e-6) fc = 1e-6;
    if (sampleRate * 0.5 * 0.9999 < fc) fc = sampleRate * 0.5 * 0.9999;
    return fc;
}

BiquadCoefficients Biquad::coefficients(BiquadType type, double freq, double q, double gainDb, double sampleRate) {
    const double fc = clampFrequency(freq, sampleRate);
    const double w0 = fc * 6.283185307179586 / sampleRate;
    const double sn = std::sin(w0), cs = std::cos(w0);
    const bool qInDecibels = type == BiquadType::lowpass || type == BiquadType::highpass;
    // For low- and high-pass, q = 0 means a factor of 1 and alpha = sn / 2; q = 6 means about
    // 1.995. The other types divide by q itself.
    const double alpha = qInDecibels ? sn / (2 * std::pow(10.0, q / 20)) : sn / (2 * q);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type) {
    case BiquadType::lowpass:
        b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadType::highpass:
        b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadType::bandpass:
        b0 = alpha, b1 = 0, b2 = -alpha;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadType::notch:
        b0 = 1, b1 = -2 * cs, b2 = 1;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadType::allpass:
        b0 = 1 - alpha, b1 = -2 * cs, b2 = 1 + alpha;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadType::peaking: {
        // A is the square root of the linear gain, as the numerator multiplies by it and the
        // denominator divides by it: 12 dB gives A of about 1.995 and a peak of about 3.98. At 0
        // dB both halves are equal and the signal passes unchanged.
        const double A = std::pow(10.0, gainDb / 40);
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
        break;
    }
    case BiquadType::lowshelf:
    case BiquadType::highshelf: {
        const double A = std::pow(10.0, gainDb / 40);
        // The sine term is alpha for shelf slope 1, so the shelves ignore q.
        const double k2 = 2 * std::sqrt(A) * ((sn / 2) * std::sqrt(2.0));
        if (type == BiquadType::lowshelf) {
            b0 = A * ((A + 1) - (A - 1) * cs + k2);
            b1 = 2 * A * ((A - 1) - (A + 1) * cs);
            b2 = A * ((A + 1) - (A - 1) * cs - k2);
            a0 = (A + 1) + (A - 1) * cs + k2;
            a1 = -2 * ((A - 1) + (A + 1) * cs);
            a2 = (A + 1) + (A - 1) * cs - k2;
        } else {
            b0 = A * ((A + 1) + (A - 1) * cs + k2);
            b1 = -2 * A * ((A - 1) + (A + 1) * cs);
            b2 = A * ((A + 1) + (A - 1) * cs - k2);
            a0 = (A + 1) - (A - 1) * cs + k2;
            a1 = 2 * ((A - 1) - (A + 1) * cs);
            a2 = (A + 1) - (A - 1) * cs - k2;
        }
        break;
    }
    }
    // Dividing by a0 here is what lets step() and the vector loop leave it out of the recursion.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

} // namespace velbo
