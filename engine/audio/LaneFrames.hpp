#pragma once

// Work on many independent channels at once: eight channels side by side in one vector,
// frame after frame. Planes (one channel's frames) are turned into frames of eight lanes
// and back, eight by eight. Every lane computes what one channel alone would, in the same
// order, so the bytes do not depend on how channels are grouped.
#include "engine/audio/GraphNode.hpp"

#include <cstdint>
#include <cstring>

namespace velbo::lanes {

constexpr int kWidth = 8;
typedef double Doubles __attribute__((vector_size(kWidth * sizeof(double))));
typedef float Floats __attribute__((vector_size(kWidth * sizeof(float))));
typedef long long Wide __attribute__((vector_size(kWidth * sizeof(long long))));

// Rows become columns: r[t][l] becomes r[l][t].
__attribute__((always_inline)) inline void transpose(Floats* r) {
    typedef int Mask __attribute__((vector_size(kWidth * sizeof(int))));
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

// Eight planes of count floats into frames of doubles: frames[i * stride + l] = planes[l][i].
__attribute__((always_inline)) inline void planesToFrames(const float* const* planes, std::int64_t count, double* frames,
                                                          int stride) {
    const std::int64_t whole = count / kWidth * kWidth;
    for (std::int64_t i = 0; i < whole; i += kWidth) {
        Floats r[kWidth];
        for (int l = 0; l < kWidth; ++l) std::memcpy(&r[l], planes[l] + i, sizeof(Floats));
        transpose(r);
        for (int t = 0; t < kWidth; ++t) {
            const Doubles d = __builtin_convertvector(r[t], Doubles);
            std::memcpy(frames + (i + t) * stride, &d, sizeof d);
        }
    }
    for (std::int64_t i = whole; i < count; ++i)
        for (int l = 0; l < kWidth; ++l) frames[i * stride + l] = planes[l][i];
}

// Frames of doubles back into eight planes of floats, each value rounded as a cast would.
__attribute__((always_inline)) inline void framesToPlanes(const double* frames, int stride, std::int64_t count,
                                                          float* const* planes) {
    const std::int64_t whole = count / kWidth * kWidth;
    for (std::int64_t i = 0; i < whole; i += kWidth) {
        Floats r[kWidth];
        for (int t = 0; t < kWidth; ++t) {
            Doubles d;
            std::memcpy(&d, frames + (i + t) * stride, sizeof d);
            r[t] = __builtin_convertvector(d, Floats);
        }
        transpose(r);
        for (int l = 0; l < kWidth; ++l) std::memcpy(planes[l] + i, &r[l], sizeof(Floats));
    }
    for (std::int64_t i = whole; i < count; ++i)
        for (int l = 0; l < kWidth; ++l) planes[l][i] = static_cast<float>(frames[i * stride + l]);
}

} // namespace velbo::lanes
