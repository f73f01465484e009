#pragma once

#include "engine/audio/GraphNode.hpp"

#include <cstddef>

namespace velbo {

// Normalised by a0.
struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool operator==(const BiquadCoefficients&) const = default;
};

// Direct form I history of one channel.
struct BiquadState {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// One channel of one filter in a lane-parallel run: constant coefficients, the
// channel's history, its input plane (none = silence) and its output plane.
struct BiquadLane {
    const BiquadCoefficients* coeffs;
    BiquadState* state;
    const float* in;
    float* out;
};

// The cookbook second-order sections in the form scripts expect: Q in decibels for
// low- and high-pass, shelf slope 1. Q and gain are used as given; only the frequency
// is clamped, to [1e-6 Hz, 0.49995 x rate].
struct Biquad {
    static BiquadCoefficients coefficients(BiquadType type, double freq, double q, double gainDb, double sampleRate);
    static double clampFrequency(double freq, double sampleRate);

    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 in double precision.
    static double step(const BiquadCoefficients& k, BiquadState& s, double x) {
        const double y = k.b0 * x + k.b1 * s.x1 + k.b2 * s.x2 - k.a1 * s.y1 - k.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        return y;
    }
    // Filters count frames of every lane. One channel's recursion waits on its previous
    // output every frame; independent lanes side by side in vector registers fill those
    // waits. Each lane computes exactly what step() computes, in the same order.
    static void filterLanes(const BiquadLane* lanes, std::size_t laneCount, std::int64_t count);
};

} // namespace velbo
