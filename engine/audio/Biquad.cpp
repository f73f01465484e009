#include "engine/audio/Biquad.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

constexpr int kWidth = 8;
typedef double Lanes __attribute__((vector_size(kWidth * sizeof(double))));
typedef float Floats __attribute__((vector_size(kWidth * sizeof(float))));
typedef int Mask __attribute__((vector_size(kWidth * sizeof(int))));

// Rows become columns: r[t][l] becomes r[l][t].
__attribute__((always_inline)) inline void transpose(Floats* r) {
    const Mask lo1{0, 8, 1, 9, 4, 12, 5, 13}, hi1{2, 10, 3, 11, 6, 14, 7, 15};
    const Mask lo2{0, 1, 8, 9, 4, 5, 12, 13}, hi2{2, 3, 10, 11, 6, 7, 14, 15};
    const Mask lo4{0, 1, 2, 3, 8, 9, 10, 11}, hi4{4, 5, 6, 7, 12, 13, 14, 15};
    Floats t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shuffle(r[i], r[i + 1], lo1);
        t[i + 1] = __builtin_shuffle(r[i], r[i + 1], hi1);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shuffle(t[i], t[i + 2], lo2);
        u[i + 1] = __builtin_shuffle(t[i], t[i + 2], hi2);
        u[i + 2] = __builtin_shuffle(t[i + 1], t[i + 3], lo2);
        u[i + 3] = __builtin_shuffle(t[i + 1], t[i + 3], hi2);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = __builtin_shuffle(u[i], u[i + 4], lo4);
        r[i + 4] = __builtin_shuffle(u[i], u[i + 4], hi4);
    }
}

alignas(64) const float kZeros[kQuantum] = {};

// V vectors of kWidth lanes: up to V * kWidth lanes, the rest padded with silent lanes
// whose results go to discard. Planes are turned into frames of lanes in buf (eight by
// eight), filtered in place, and turned back into planes.
template <int V>
__attribute__((always_inline)) inline void filterChunk(const BiquadLane* lanes, std::size_t n, std::int64_t from,
                                                       std::int64_t count, double* buf, float* discard) {
    constexpr int kStride = V * kWidth;
    Lanes b0[V], b1[V], b2[V], a1[V], a2[V], x1[V], x2[V], y1[V], y2[V];
    const float* in[kStride];
    float* out[kStride];
    for (int v = 0; v < V; ++v) {
        b0[v] = b1[v] = b2[v] = a1[v] = a2[v] = x1[v] = x2[v] = y1[v] = y2[v] = Lanes{};
        for (int l = 0; l < kWidth; ++l) {
            const auto j = static_cast<std::size_t>(v * kWidth + l);
            in[j] = kZeros;
            out[j] = discard;
            if (j >= n) continue;
            const BiquadCoefficients& k = *lanes[j].coeffs;
            const BiquadState& s = *lanes[j].state;
            b0[v][l] = k.b0, b1[v][l] = k.b1, b2[v][l] = k.b2, a1[v][l] = k.a1, a2[v][l] = k.a2;
            x1[v][l] = s.x1, x2[v][l] = s.x2, y1[v][l] = s.y1, y2[v][l] = s.y2;
            if (lanes[j].in) in[j] = lanes[j].in + from;
            out[j] = lanes[j].out + from;
        }
    }
    const std::int64_t whole = count / kWidth * kWidth;
    for (int v = 0; v < V; ++v) {
        const float* const* vin = in + v * kWidth;
        for (std::int64_t i = 0; i < whole; i += kWidth) {
            Floats r[kWidth];
            for (int l = 0; l < kWidth; ++l) std::memcpy(&r[l], vin[l] + i, sizeof(Floats));
            transpose(r);
            for (int t = 0; t < kWidth; ++t) {
                const Lanes d = __builtin_convertvector(r[t], Lanes);
                std::memcpy(buf + (i + t) * kStride + v * kWidth, &d, sizeof d);
            }
        }
        for (std::int64_t i = whole; i < count; ++i)
            for (int l = 0; l < kWidth; ++l) buf[i * kStride + v * kWidth + l] = vin[l][i];
    }
    for (std::int64_t i = 0; i < count; ++i) {
        double* frame = buf + i * kStride;
        for (int v = 0; v < V; ++v) {
            Lanes x;
            std::memcpy(&x, frame + v * kWidth, sizeof x);
            const Lanes y = b0[v] * x + b1[v] * x1[v] + b2[v] * x2[v] - a1[v] * y1[v] - a2[v] * y2[v];
            x2[v] = x1[v];
            x1[v] = x;
            y2[v] = y1[v];
            y1[v] = y;
            std::memcpy(frame + v * kWidth, &y, sizeof y);
        }
    }
    for (int v = 0; v < V; ++v) {
        float* const* vout = out + v * kWidth;
        for (std::int64_t i = 0; i < whole; i += kWidth) {
            Floats r[kWidth];
            for (int t = 0; t < kWidth; ++t) {
                Lanes d;
                std::memcpy(&d, buf + (i + t) * kStride + v * kWidth, sizeof d);
                r[t] = __builtin_convertvector(d, Floats);
            }
            transpose(r);
            for (int l = 0; l < kWidth; ++l) std::memcpy(vout[l] + i, &r[l], sizeof(Floats));
        }
        for (std::int64_t i = whole; i < count; ++i)
            for (int l = 0; l < kWidth; ++l) vout[l][i] = static_cast<float>(buf[i * kStride + v * kWidth + l]);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const int v = static_cast<int>(j) / kWidth, l = static_cast<int>(j) % kWidth;
        *lanes[j].state = {x1[v][l], x2[v][l], y1[v][l], y2[v][l]};
    }
}

// Two vectors in flight hide the latency of the recursion; one when few lanes are left.
__attribute__((target_clones("avx512f", "avx2", "default"))) void filterLanesWide(const BiquadLane* lanes,
                                                                                 std::size_t laneCount,
                                                                                 std::int64_t from, std::int64_t count,
                                                                                 double* buf, float* discard) {
    for (std::size_t done = 0; done < laneCount;) {
        const std::size_t n = std::min<std::size_t>(laneCount - done, 2 * kWidth);
        if (n > kWidth) filterChunk<2>(lanes + done, n, from, count, buf, discard);
        else filterChunk<1>(lanes + done, n, from, count, buf, discard);
        done += n;
    }
}

} // namespace

void Biquad::filterLanes(const BiquadLane* lanes, std::size_t laneCount, std::int64_t count) {
    if (laneCount == 1) {
        BiquadState s = *lanes[0].state;
        const BiquadCoefficients k = *lanes[0].coeffs;
        const float* in = lanes[0].in;
        float* out = lanes[0].out;
        for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(step(k, s, in ? in[i] : 0.0));
        *lanes[0].state = s;
        return;
    }
    alignas(64) double buf[kQuantum * 2 * kWidth];
    alignas(64) float discard[kQuantum];
    for (std::int64_t from = 0; from < count; from += kQuantum)
        filterLanesWide(lanes, laneCount, from, std::min(count - from, kQuantum), buf, discard);
}

double Biquad::clampFrequency(double freq, double sampleRate) {
    double fc = freq;
    if (fc <= 1e-6) fc = 1e-6;
    if (sampleRate * 0.5 * 0.9999 < fc) fc = sampleRate * 0.5 * 0.9999;
    return fc;
}

BiquadCoefficients Biquad::coefficients(BiquadType type, double freq, double q, double gainDb, double sampleRate) {
    const double fc = clampFrequency(freq, sampleRate);
    const double w0 = fc * 6.283185307179586 / sampleRate;
    const double sn = std::sin(w0), cs = std::cos(w0);
    const bool qInDecibels = type == BiquadType::lowpass || type == BiquadType::highpass;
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
        const double A = std::pow(10.0, gainDb / 40);
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
        break;
    }
    case BiquadType::lowshelf:
    case BiquadType::highshelf: {
        const double A = std::pow(10.0, gainDb / 40);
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
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

} // namespace velbo
