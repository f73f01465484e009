#pragma once

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/GraphNode.hpp"
#include "engine/audio/OscillatorState.hpp"

namespace velbo {

// The graph's periodic source: sine, square, sawtooth or triangle from shared tables.
class OscillatorGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::oscillator;
    explicit OscillatorGraphNode(std::int64_t nodeId) : GraphNode(nodeId, kClass) {}

    OscillatorType type = OscillatorType::sine;
    AudioParam frequency{440.0};
    AudioParam detune{0.0};
    std::optional<std::int64_t> startFrame;
    std::optional<std::int64_t> stopFrame;
    OscillatorState state;
    std::vector<float> freqScratch = std::vector<float>(kQuantum, 0.0f);
    std::vector<float> detuneScratch = std::vector<float>(kQuantum, 0.0f);
    double cachedDetuneVal = 0;
    double cachedDetuneMult = 1;

    AudioParam* audioParam(ParamCode code) override;
    std::vector<AudioParam*> renderParams() override { return {&frequency, &detune}; }

    // One quantum into one plane; true when silent (not started or stopped).
    bool processBlock(float* outBase, std::int64_t count, std::int64_t startFrame, double sampleRate,
                      ParamEvaluator& freqEval, ParamEvaluator& detuneEval);
};

} // namespace velbo
