#pragma once

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/Biquad.hpp"
#include "engine/audio/GraphNode.hpp"

namespace velbo {

// A second-order IIR filter of any channel count, direct form I with double state.
class BiquadGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::biquad;
    explicit BiquadGraphNode(std::int64_t nodeId) : GraphNode(nodeId, kClass) {}

    BiquadType type = BiquadType::lowpass;
    AudioParam frequency{350.0};
    AudioParam q{1.0};
    AudioParam gainParam{0.0};
    AudioParam detune{0.0};
    // One state per channel; reset when the channel count changes.
    std::vector<BiquadState> states;
    std::int64_t stateChannels = 0;
    bool hasCachedCoeffs = false;
    BiquadType cachedType = BiquadType::lowpass;
    double cachedFreq = 0, cachedQ = 0, cachedGain = 0, cachedRate = 0;
    BiquadCoefficients cachedCoeffs;
    std::vector<float> frScratch = std::vector<float>(kQuantum, 0.0f);
    std::vector<float> qScratch = std::vector<float>(kQuantum, 0.0f);
    std::vector<float> gScratch = std::vector<float>(kQuantum, 0.0f);
    std::vector<float> dScratch = std::vector<float>(kQuantum, 0.0f);

    AudioParam* audioParam(ParamCode code) override;
    std::vector<AudioParam*> renderParams() override { return {&frequency, &q, &gainParam, &detune}; }

    // Every channel's history is below 1e-9: silent input may be skipped.
    bool isSettled() const;

    bool processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                      float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                      double sampleRate, ParamEvaluator& freqEval, ParamEvaluator& qEval, ParamEvaluator& gainEval,
                      ParamEvaluator& detuneEval);

    // processBlock in two halves, so that a renderer can run the recursions of many
    // filters side by side. beginBlock resets the states, tests for a settled filter and
    // evaluates the parameters; a moving parameter is filtered per frame right there.
    // It returns constant when every channel is still to be filtered with cachedCoeffs
    // and states (the output is then not silent).
    enum class BlockPlan { silent, filtered, constant };
    BlockPlan beginBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                         float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                         double sampleRate, ParamEvaluator& freqEval, ParamEvaluator& qEval, ParamEvaluator& gainEval,
                         ParamEvaluator& detuneEval);
};

} // namespace velbo
