#pragma once

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/DynamicsCompressorNode.hpp"
#include "engine/audio/GraphNode.hpp"

#include <memory>

namespace velbo {

// The graph's stereo compressor; its parameters are read once per quantum.
class CompressorGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::compressor;
    explicit CompressorGraphNode(std::int64_t nodeId) : GraphNode(nodeId, kClass) {}

    AudioParam threshold{-24.0};
    AudioParam knee{30.0};
    AudioParam ratio{12.0};
    AudioParam attack{0.003};
    AudioParam release{0.25};
    std::unique_ptr<DynamicsCompressorNode> dsp;

    std::optional<std::int64_t> clampChannels() const override { return 2; }
    AudioParam* audioParam(ParamCode code) override;
    std::vector<AudioParam*> renderParams() override { return {&threshold, &knee, &ratio, &attack, &release}; }

    // One quantum into two output planes; never silent. evals: threshold, knee, ratio,
    // attack, release.
    void processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                      float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                      double sampleRate, ParamEvaluator* evals);
};

} // namespace velbo
