/*
 * Compresses a stereo stream in divisions of at most 32 frames. A call first refreshes the static
 * curve and the release polynomial if their parameters changed. Each division then picks one
 * envelope rate from the detector level left by earlier frames, writes its input to the pre-delay
 * ring while updating the detector, and finally reads the ring back under the moving gain.
 * Detector, gain, ring indices and attack maximum carry over between calls, so the blocks of a
 * stream must go in order through one object.
 */
#include "engine/audio/DynamicsCompressorNode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velbo {

namespace {

// The floor turns zero into -8, that is -160 dB, instead of minus infinity.
float log10Floor(float v) { return std::log10(std::max(v, 1e-8f)); }
float db(float v) { return 20.0f * log10Floor(v); }
float fromDb(float d) { return std::pow(10.0f, 0.05f * d); }

} // namespace

// NaN equals nothing, itself included, so the cached parameters fail their first comparison and
// the first block computes the curve and the polynomial. There are at least two ring channels
// because the stereo path always addresses a second one.
DynamicsCompressorNode::DynamicsCompressorNode(double rate, std::int64_t channels)
    : sampleRate(static_cast<float>(rate)),
      satReleaseFrames(sampleRate * 0.0025f),
      minSatReleaseRate(std::pow(10.0f, 0.05f * 2.0f / satReleaseFrames) - 1.0f),
      preDelayChannels(channels < 3 ? 2 : channels),
      dbThreshold(std::numeric_limits<float>::quiet_NaN()),
      dbKnee(std::numeric_limits<float>::quiet_NaN()),
      ratio(std::numeric_limits<float>::quiet_NaN()),
      cachedReleaseTime(std::numeric_limits<float>::quiet_NaN()) {
    preDelay.assign(static_cast<std::size_t>(preDelayChannels * kPreDelayRing), 0.0f);
    setPreDelayTime(0.006f);
}

// The write index leads the read index by the delay: 0.006 s at 44100 Hz gives 264 frames. The cap
// keeps the first write inside its channel's 1024 slots. A changed delay clears the ring and so
// drops the audio still in it.
void DynamicsCompressorNode::setPreDelayTime(float seconds) {
    const std::int64_t frames = std::min<std::int64_t>(static_cast<std::int64_t>(seconds * sampleRate), kPreDelayRing - 1);
    if (frames == lastPreDelayFrames) return;
    lastPreDelayFrames = frames;
    std::fill(preDelay.begin(), preDelay.end(), 0.0f);
    preDelayReadIndex = 0;
    preDelayWriteIndex = frames;
}

// Identity below the threshold; above it the curve leaves with slope 1, so there is no corner, and
// levels off towards linearThreshold + 1 / kk.
float DynamicsCompressorNode::kneeCurve(float x, float kk) const {
    if (x < linearThreshold) return x;
    return linearThreshold + (1.0f - std::exp(-kk * (x - linearThreshold))) / kk;
}

// Searches for the knee constant whose slope in dB, measured between the knee's end and a point
// 0.1 % above it, equals desiredSlope. A larger constant bends the curve more and lowers the
// slope. The geometric mean halves the range in log terms: if 5 is too flat, the next try is
// sqrt(0.1 * 5) = 0.71. It reads dbThreshold, dbKnee and linearThreshold, so these must be set
// first.
float DynamicsCompressorNode::kAtSlope(float desiredSlope) const {
    const float xDb = dbThreshold + dbKnee;
    const float x = fromDb(xDb);
    const float x2 = 1.001f * x;
    const float x2Db = x >= linearThreshold ? db(x2) : 0.0f;
    float minK = 0.1f, maxK = 10000.0f, kk = 5.0f;
    for (int i = 0; i < 15; ++i) {
        float s = 1.0f;
        if (!(x < linearThreshold)) s = (db(kneeCurve(x2, kk)) - db(kneeCurve(x, kk))) / (x2Db - xDb);
        if (s < desiredSlope) maxK = kk;
        else minK = kk;
        kk = std::sqrt(minK * maxK);
    }
    return kk;
}

void DynamicsCompressorNode::updateStaticCurveParameters(float t, float kn, float r) {
    if (t == dbThreshold && kn == dbKnee && r == ratio) return;
    dbThreshold = t;
    dbKnee = kn;
    ratio = r;
    // The order matters from here: kAtSlope and kneeCurve read linearThreshold, and the knee's end
    // level needs the new k.
    linearThreshold = fromDb(t);
    slope = 1.0f / r;
    k = kAtSlope(1.0f / r);
    dbKneeThreshold = t + kn;
    kneeThresholdLinear = fromDb(t + kn);
    dbYKneeThreshold = db(kneeCurve(kneeThresholdLinear, k));
    // What the curve makes of a full-scale input, from which the make-up gain follows. Threshold
    // -20 dB, knee 0 and ratio 4 give -20 + 20 / 4 = -15 dB, and the power 0.6 turns that into +9
    // dB of make-up.
    float fullRangeGain;
    if (kneeThresholdLinear <= 1.0f)
        fullRangeGain = fromDb(slope * (0.0f - dbKneeThreshold) + dbYKneeThreshold);
    else
        fullRangeGain = linearThreshold > 1.0f ? 1.0f : kneeCurve(1.0f, k);
    linearPostGain = std::pow(1.0f / fullRangeGain, 0.6f);
}

void DynamicsCompressorNode::updateReleasePolynomial(float rt) {
    if (rt == cachedReleaseTime) return;
    cachedReleaseTime = rt;
    const float R = rt * sampleRate;
    const float y1 = 0.09f * R, y2 = 0.16f * R, y3 = 0.42f * R, y4 = 0.98f * R;
    polyA = 1.0f * y1 + 1.8432219e-16f * y2 + -1.9373394e-16f * y3 + 8.824516e-18f * y4;
    polyB = -1.578832f * y1 + 2.3305838f * y2 + -0.9141194f * y3 + 0.16236775f * y4;
    polyC = 0.5334143f * y1 + -1.2727368f * y2 + 0.9258856f * y3 + -0.1865631f * y4;
    polyD = 0.087834634f * y1 + -0.16941629f * y2 + 0.08588058f * y3 + -0.004298914f * y4;
    polyE = -0.04241688f * y1 + 0.11156938f * y2 + -0.097646765f * y3 + 0.028494263f * y4;
}

// One frame of recovery towards 1 at the slowest detector rate, for frames that need no reduction.
void DynamicsCompressorNode::relaxDetector() {
    if (detectorAverage < 1.0f) {
        detectorAverage = std::min(detectorAverage + minSatReleaseRate * (1.0f - detectorAverage), 1.0f);
        if (!std::isfinite(detectorAverage)) detectorAverage = 1.0f;
    }
}

// A division's input is wholly in the ring before its output is written, so the output arrays may
// be the input arrays.
void DynamicsCompressorNode::processStereoRaw(const float* inL, const float* inR, float* outL, float* outR,
                                              std::int64_t count, double threshold, double knee, double ratioValue,
                                              double attackTime, double releaseTime) {
    updateStaticCurveParameters(static_cast<float>(threshold), static_cast<float>(knee), static_cast<float>(ratioValue));
    updateReleasePolynomial(static_cast<float>(releaseTime));
    const float attackFrames = std::max(static_cast<float>(attackTime), 0.001f) * sampleRate;
    // Below both the threshold and the knee's end the curve is the identity, so a division whose
    // peak stays under this level skips it.
    const float quiet = std::min(kneeThresholdLinear, linearThreshold);
    const bool present = inL && inR;
    float* ringL = preDelay.data();
    float* ringR = preDelay.data() + kPreDelayRing;

    for (std::int64_t done = 0; done < count;) {
        const std::int64_t m = std::min(count - done, kDivision);

        if (!std::isfinite(detectorAverage)) detectorAverage = 1.0f;
        // The inverse of the sine warp applied to the gain below: a detector level of 0.5 becomes
        // 1/3, and sin(pi/2 * 1/3) is 0.5 again.
        const float desired = detectorAverage == 1.0f ? 1.0f : 2.0f * std::asin(detectorAverage) / 3.1415925f;
        bool release;
        float diff = 0;
        // A new node starts here, with its detector at 0, and the ratio below would divide by
        // zero.
        if (desired == 0) {
            release = compressorGain < 0;
            diff = release ? std::numeric_limits<float>::infinity() : 1.0f;
        } else {
            diff = compressorGain == desired ? 0.0f : 20.0f * std::log10(compressorGain / desired);
            release = compressorGain < desired;
        }
        float rate;
        if (release) {
            dbMaxAttackCompressionDiff = -1;
            // Maps -12 ... 0 dB still to recover onto 0 ... 3 on the release polynomial, so deep
            // reductions recover faster. At -4 dB x is 2, which selects y3; the rate then climbs 5
            // dB in that many frames.
            const float x = !std::isfinite(diff) ? 2.75f : diff >= -12.0f ? 0.25f * (std::min(diff, 0.0f) + 12.0f) : 0.0f;
            const float x2 = x * x, x3 = x2 * x, x4 = x2 * x2;
            const float releaseFrames = polyA + polyB * x + polyC * x2 + polyD * x3 + polyE * x4;
            rate = std::pow(10.0f, 0.05f * 5.0f / releaseFrames);
        } else {
            if (!std::isfinite(diff)) diff = 1.0f;
            // The largest difference of the current attack is kept, so the rate does not slacken
            // as the gain closes in. At 10 dB, 0.25 / 10 = 2.5 % of the distance is left after
            // attackFrames. A release resets it to -1.
            if (dbMaxAttackCompressionDiff == -1 || dbMaxAttackCompressionDiff < diff) dbMaxAttackCompressionDiff = diff;
            rate = 1.0f - std::pow(0.25f / std::max(dbMaxAttackCompressionDiff, 0.5f), 1.0f / attackFrames);
        }

        // The pre-delay ring and the detector.
        const float* l = present ? inL + done : nullptr;
        const float* r = present ? inR + done : nullptr;
        float peak = 0;
        if (present)
            for (std::int64_t j = 0; j < m; ++j) peak = std::max(peak, std::max(std::fabs(l[j]), std::fabs(r[j])));
        for (std::int64_t j = 0; j < m; ++j) {
            const std::int64_t w = preDelayWriteIndex;
            preDelayWriteIndex = (preDelayWriteIndex + 1) % kPreDelayRing;
            if (!present) {
                ringL[w] = 0;
                ringR[w] = 0;
                relaxDetector();
                continue;
            }
            ringL[w] = l[j];
            ringR[w] = r[j];
            if (quiet > peak) {
                relaxDetector();
                continue;
            }
            const float a = std::max(std::fabs(l[j]), std::fabs(r[j]));
            float g = 1.0f;
            // The gain is curve output over input level; tiny levels keep 1, which also avoids
            // dividing by zero.
            if (!(a < quiet || a <= 0.0001f)) {
                const float s = a < kneeThresholdLinear
                    ? kneeCurve(a, k)
                    : fromDb(dbYKneeThreshold + slope * (20.0f * log10Floor(a) - dbKneeThreshold));
                g = s / a;
            }
            // The detector falls at once but rises gradually, and faster the deeper the reduction:
            // at 48000 Hz a g of 0.5 closes about 0.0058 of the gap per frame, against 0.0019 from
            // -2 dB upwards.
            if (g > detectorAverage) {
                const float detectorRate = g >= kTwoDbLinear
                    ? minSatReleaseRate
                    : std::pow(10.0f, 0.05f * (-20.0f * log10Floor(g)) / satReleaseFrames) - 1.0f;
                detectorAverage += (g - detectorAverage) * detectorRate;
            } else {
                detectorAverage = g;
            }
            detectorAverage = std::min(detectorAverage, 1.0f);
            if (!std::isfinite(detectorAverage)) detectorAverage = 1.0f;
        }

        // The gain, warped by a quarter sine, applied to the pre-delayed input.
        float* oL = outL + done;
        float* oR = outR + done;
        std::int64_t readAt = preDelayReadIndex;
        // With gain and target both at 1 the envelope cannot move and the sine is 1, so only the
        // make-up gain is left to apply.
        if (compressorGain == 1.0f && (desired == 1.0f || rate >= 1.0f)) {
            for (std::int64_t j = 0; j < m; ++j) {
                oL[j] = linearPostGain * ringL[readAt];
                oR[j] = linearPostGain * ringR[readAt];
                readAt = (readAt + 1) % kPreDelayRing;
            }
        } else {
            // Each gain depends on the one before it, so this loop runs in order. Release
            // multiplies and stops at 1; attack covers a fixed share of the remaining distance.
            for (std::int64_t j = 0; j < m; ++j) {
                if (release) compressorGain = std::min(rate * compressorGain, 1.0f);
                else compressorGain += rate * (desired - compressorGain);
                angleScratch[static_cast<std::size_t>(j)] = 1.5707963f * compressorGain;
            }
            for (std::int64_t j = 0; j < m; ++j)
                warpScratch[static_cast<std::size_t>(j)] = std::sin(angleScratch[static_cast<std::size_t>(j)]) * linearPostGain;
            for (std::int64_t j = 0; j < m; ++j) {
                const float warp = warpScratch[static_cast<std::size_t>(j)];
                oL[j] = warp * ringL[readAt];
                oR[j] = warp * ringR[readAt];
                readAt = (readAt + 1) % kPreDelayRing;
            }
        }
        // Both indices have now advanced by m, which keeps the delay between them constant.
        preDelayReadIndex = readAt;
        done += m;
    }
}

} // namespace velbo
