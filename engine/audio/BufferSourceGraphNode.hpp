#pragma once

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/GraphNode.hpp"
#include "engine/audio/SampleBuffer.hpp"

namespace velbo {

// Plays a sample buffer at the graph's rate, optionally looping over the whole buffer.
class BufferSourceGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::bufferSource;
    explicit BufferSourceGraphNode(std::int64_t nodeId) : GraphNode(nodeId, kClass) {}

    AudioParam playbackRate{1.0};
    AudioParam detune{0.0};
    SampleBufferRef buffer;
    bool loop = false;
    std::optional<std::int64_t> startFrame;
    std::optional<std::int64_t> stopFrame;
    bool isExhausted = false;
    double offsetFrames = 0;
    double playhead = -1;
    // Whether the playhead has been placed at the offset; a playhead that a negative
    // rate runs below zero must not jump back to the offset.
    bool hasPlayhead = false;
    std::vector<float> rateScratch = std::vector<float>(kQuantum, 0.0f);
    std::vector<float> rrScratch = std::vector<float>(kQuantum, 0.0f);
    std::vector<float> ddScratch = std::vector<float>(kQuantum, 0.0f);

    AudioParam* audioParam(ParamCode code) override;
    std::vector<AudioParam*> renderParams() override { return {&playbackRate, &detune}; }

    // The buffer's channel count, 1 without a buffer.
    std::int64_t outputChannels() const { return buffer && !buffer->channels.empty() ? buffer->channelCount() : 1; }

    bool processBlock(float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                      double sampleRate, ParamEvaluator& rateEval, ParamEvaluator& detuneEval);
};

} // namespace velbo
