#pragma once

#include "engine/audio/AudioGraphBudget.hpp"
#include "engine/audio/AudioParam.hpp"
#include "engine/audio/GraphNode.hpp"

namespace velbo {

// Delays its input by delayTime seconds, up to a maximum fixed at creation, with linear
// interpolation. The one node through which the graph may loop: in a cycle its read
// side runs first and its write side after every other node, at least a quantum apart.
// Its line holds no more than the graph renders (a longer delay reads only silence) and
// is allocated when the first sound reaches it; the budget holds its bytes meanwhile.
class DelayGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::delay;
    // Throws AudioGraphError when the line passes the budget's delay limit.
    DelayGraphNode(std::int64_t nodeId, double maxDelay, double sampleRate, std::int64_t graphLength,
                   std::shared_ptr<AudioGraphBudget> budget);

    double maxDelayTime;
    AudioParam delayTime{0.0};
    std::int64_t bufferLength;
    std::vector<std::vector<float>> ring; // empty until written
    std::int64_t activeChannels = 1;
    std::int64_t writeIndex = 0;
    // Frames the ring may still hold non-zero samples for; 0 means all zeros.
    std::int64_t nonZeroRemaining = 0;
    std::vector<float> delayScratch = std::vector<float>(kQuantum, 0.0f);

    AudioParam* audioParam(ParamCode code) override { return code == ParamCode::delayTime ? &delayTime : nullptr; }
    std::vector<AudioParam*> renderParams() override { return {&delayTime}; }

    void ensureChannels(std::int64_t n);
    // Outside a cycle: write and read in one pass; output channels = inChannels.
    bool processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                      float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                      double sampleRate, ParamEvaluator& delayEval);
    // In a cycle: the read side (activeChannels planes); does not move writeIndex.
    bool readCycleBlock(float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                        double sampleRate, ParamEvaluator& delayEval);
    // In a cycle: the write side, after the graph mixed the delay's inputs.
    void writeCycleBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                         std::int64_t count);

private:
    // Silence tracking shared by both writers: false when the write can be skipped.
    // Makes the planes the write needs.
    bool admit(bool silent, std::int64_t count);
    AudioGraphBudget::Share share_;
    float read(const float* channel, std::int64_t w, double delayFrames) const;
    // A delay time in frames: at least a quantum in a cycle, at least 0 outside, at most the maximum.
    double clampDelay(double seconds, double sampleRate, bool cyclic) const;
};

} // namespace velbo
