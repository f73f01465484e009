#pragma once

#include "engine/audio/ConvolverNode.hpp"
#include "engine/audio/GraphNode.hpp"
#include "engine/audio/SampleBuffer.hpp"

namespace velbo {

// Convolves its input with an impulse response held in a graph buffer.
class ConvolverGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::convolver;
    static constexpr std::int64_t kBlockSize = 2048;

    explicit ConvolverGraphNode(std::int64_t nodeId) : GraphNode(nodeId, kClass) {}

    bool normalize = true;
    SampleBufferRef buffer;
    std::unique_ptr<ConvolverNode> conv;
    std::int64_t boundInputChannels = -1;

    // Builds the engines for a mix of inChannels when there are none or the width changed
    // (which drops their history). Returns the output channel count, 0 when the node has
    // no usable impulse and its output is one silent channel.
    std::int64_t prepare(std::int64_t inChannels, double sampleRate);
};

} // namespace velbo
