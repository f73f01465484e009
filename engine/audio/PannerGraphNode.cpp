/*
 * Pans a mono or stereo block onto two output planes, with a cosine gain for the left and a sine
 * gain for the right. The pan parameter is evaluated first: a single value for the whole block
 * takes a path whose gains are kept between calls, while a varying one has its gains worked out
 * frame by frame. A true result means the input was silent or absent and the output planes were
 * left untouched.
 */
#include "engine/audio/PannerGraphNode.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velbo {

bool PannerGraphNode::processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                                   float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                                   double sampleRate, ParamEvaluator& panEval) {
    if (isSilent || !inBase) return true;
    const bool stereoIn = inChannels > 1;
    const float* inL = inBase;
    const float* inR = stereoIn ? inBase + inStride : inBase;
    float* outL = outBase;
    float* outR = outBase + outStride;
    const double halfPi = std::numbers::pi / 2;
    const BlockParam pv = evaluateBlock(panEval, startFrame, count, sampleRate, scratch.data());

    if (pv.constant) {
        double p = std::isnan(pv.value) ? -1.0 : std::clamp(pv.value, -1.0, 1.0);
        // The flag is needed because cachedPan starts at 0, itself a valid pan. The input layout
        // is part of the key, since pan 0 gives x = 0.5 for mono but x = 1 for stereo.
        if (!(hasCachedPan && cachedPan == p && cachedStereoIn == stereoIn)) {
            double x;
            if (p == 1) x = 1;
            else if (!stereoIn) x = (p + 1) / 2;
            else x = p <= 0 ? p + 1 : p;
            cachedGL = static_cast<float>(std::cos(x * halfPi));
            cachedGR = static_cast<float>(std::sin(x * halfPi));
            hasCachedPan = true;
            cachedPan = p;
            cachedStereoIn = stereoIn;
        }
        const float gL = cachedGL, gR = cachedGR;
        // Each output frame reads its inputs first, so the planes may be written in place.
        if (!stereoIn) {
            for (std::int64_t i = 0; i < count; ++i) {
                const float s = inL[i];
                outL[i] = s * gL;
                outR[i] = s * gR;
            }
        } else if (p <= 0) {
            // At p = -0.5, x is 0.5 and both gains are about 0.707, so the left becomes l + 0.707
            // r and the right 0.707 r.
            for (std::int64_t i = 0; i < count; ++i) {
                const float l = inL[i], r = inR[i];
                outL[i] = l + r * gL;
                outR[i] = r * gR;
            }
        } else {
            for (std::int64_t i = 0; i < count; ++i) {
                const float l = inL[i], r = inR[i];
                outL[i] = l * gL;
                outR[i] = r + l * gR;
            }
        }
        return false;
    }

    for (std::int64_t i = 0; i < count; ++i) {
        double p = pv.frames[i];
        if (!stereoIn) {
            const double x = p >= -1 ? (std::min(p, 1.0) + 1) * 0.5 : 0.0;
            const double s = inL[i];
            outL[i] = static_cast<float>(std::cos(x * halfPi) * s);
            outR[i] = static_cast<float>(std::sin(x * halfPi) * s);
            continue;
        }
        double x;
        // The negated test also catches NaN, which pans hard left. p itself must be replaced,
        // because the comparison further down picks the mixing formula from it.
        if (!(p >= -1)) {
            p = -1;
            x = 0;
        } else if (p >= 1) {
            p = 1;
            x = 1;
        } else {
            x = p <= 0 ? p + 1 : p;
        }
        const double gL = std::cos(x * halfPi), gR = std::sin(x * halfPi);
        const double l = inL[i], r = inR[i];
        if (p <= 0) {
            outL[i] = static_cast<float>(l + r * gL);
            outR[i] = static_cast<float>(r * gR);
        } else {
            outL[i] = static_cast<float>(l * gL);
            outR[i] = static_cast<float>(r + l * gR);
        }
    }
    return false;
}

} // namespace velbo
