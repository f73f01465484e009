#pragma once

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/GraphNode.hpp"
#include "engine/audio/ParamEvaluator.hpp"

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

    // processBlock in two halves, so that a renderer can run the gain curves of many
    // nodes side by side. Given somewhere to put it, a gain that follows one recurrence
    // this quantum is described there instead of rendered (deferred): render it into
    // scratch, then applyScratch. Otherwise the block is finished here.
    enum class BlockPlan { silent, done, deferred };
    BlockPlan beginBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                         float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                         double sampleRate, ParamEvaluator& gainEval, ParamEvaluator::Recurrence* deferred);
    void applyScratch(const float* inBase, std::int64_t inStride, std::int64_t inChannels, float* outBase,
                      std::int64_t outStride, std::int64_t count) const;
};

} // namespace velbo
