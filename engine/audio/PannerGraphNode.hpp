/*
 * Declares a graph node that owns its pan parameter and keeps the last gains, so that blocks with
 * an unchanged pan need no new sine and cosine.
 */
#pragma once

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/GraphNode.hpp"

namespace velbo {

// An equal-power stereo panner; the output is always two channels.
class PannerGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::panner;
    explicit PannerGraphNode(std::int64_t nodeId) : GraphNode(nodeId, kClass) {}

    AudioParam pan{0.0};
    std::vector<float> scratch = std::vector<float>(kQuantum, 0.0f);
    // Until this is set, the cached fields below hold no result; afterwards the gains belong to
    // exactly that pan and input layout.
    bool hasCachedPan = false;
    double cachedPan = 0;
    bool cachedStereoIn = false;
    float cachedGL = 0, cachedGR = 0;

    std::optional<std::int64_t> clampChannels() const override { return 2; }
    AudioParam* audioParam(ParamCode code) override { return code == ParamCode::pan ? &pan : nullptr; }
    std::vector<AudioParam*> renderParams() override { return {&pan}; }

    // Planes lie inStride and outStride floats apart; input planes after the second are ignored.
    bool processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                      float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                      double sampleRate, ParamEvaluator& panEval);
};

} // namespace velbo
