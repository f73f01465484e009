#pragma once

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/GraphNode.hpp"

namespace velbo {

// Multiplies every input channel by its gain.
class GainGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::gain;
    explicit GainGraphNode(std::int64_t nodeId) : GraphNode(nodeId, kClass) {}

    AudioParam gain{1.0};
    std::vector<float> scratch = std::vector<float>(kQuantum, 0.0f);

    AudioParam* audioParam(ParamCode code) override { return code == ParamCode::gain ? &gain : nullptr; }
    std::vector<AudioParam*> renderParams() override { return {&gain}; }

    // Returns true when the output is silent (and then may have written nothing).
    bool processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                      float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                      double sampleRate, ParamEvaluator& gainEval);
};

} // namespace velbo
