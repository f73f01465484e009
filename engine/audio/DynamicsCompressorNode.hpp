#pragma once

#include <cstdint>
#include <vector>

namespace velbo {

// A peak-detecting look-ahead compressor: a fixed pre-delay, a static curve with an
// exponential soft knee, an adaptive release and automatic make-up gain. The envelope
// rate is chosen once per division of 32 frames; detector and gain move per frame.
class DynamicsCompressorNode {
public:
    static constexpr float kTwoDbLinear = 0.7943282f;
    static constexpr std::int64_t kPreDelayRing = 1024;
    static constexpr std::int64_t kDivision = 32;

    DynamicsCompressorNode(double sampleRate, std::int64_t channels);

    void setPreDelayTime(float seconds);
    float kAtSlope(float desiredSlope) const;
    void updateStaticCurveParameters(float dbThreshold, float dbKnee, float ratio);
    void updateReleasePolynomial(float releaseTime);
    // Absent inputs are silence.
    void processStereoRaw(const float* inL, const float* inR, float* outL, float* outR, std::int64_t count,
                          double dbThreshold, double dbKnee, double ratio, double attackTime, double releaseTime);

    float kneeCurve(float x, float k) const;

    float sampleRate;
    float satReleaseFrames;
    float minSatReleaseRate;
    std::vector<float> preDelay;
    std::int64_t preDelayChannels;
    std::int64_t preDelayReadIndex = 0;
    std::int64_t preDelayWriteIndex = 256;
    std::int64_t lastPreDelayFrames = 256;
    float detectorAverage = 0;
    float compressorGain = 1;
    float dbMaxAttackCompressionDiff = -1;
    float dbThreshold, dbKnee, ratio;
    float linearThreshold = 0;
    float slope = 0;
    float dbKneeThreshold = 0;
    float kneeThresholdLinear = 0;
    float dbYKneeThreshold = 0;
    float k = 5;
    float linearPostGain = 1;
    float cachedReleaseTime;
    float polyA = 0, polyB = 0, polyC = 0, polyD = 0, polyE = 0;
    std::vector<float> angleScratch = std::vector<float>(kDivision, 0.0f);
    std::vector<float> warpScratch = std::vector<float>(kDivision, 0.0f);

private:
    void relaxDetector();
};

} // namespace velbo
