#include "engine/audio/Biquad.hpp"

#include <cmath>

namespace velbo {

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
