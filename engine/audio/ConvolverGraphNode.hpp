#pragma once

#include "engine/audio/AudioGraphBudget.hpp"
#include "engine/audio/ConvolverNode.hpp"
#include "engine/audio/GraphNode.hpp"
#include "engine/audio/SampleBuffer.hpp"

namespace velbo {

// Convolves its input with an impulse response held in a graph buffer. Only the
// impulse's first graphLength frames can reach the graph's output, so only they are
// transformed; the budget holds the engines' bytes.
class ConvolverGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::convolver;
    static constexpr std::int64_t kBlockSize = 2048;

    ConvolverGraphNode(std::int64_t nodeId, std::int64_t graphLength, std::shared_ptr<AudioGraphBudget> budget)
        : GraphNode(nodeId, kClass), graphLength_(graphLength), share_(std::move(budget), AudioGraphBudget::Pool::impulse) {}

    bool normalize = true;
    SampleBufferRef buffer;
    std::unique_ptr<ConvolverNode> conv;
    std::int64_t boundInputChannels = -1;

    // Builds the engines for a mix of inChannels when there are none or the width changed
    // (which drops their history). Returns the output channel count, 0 when the node has
    // no usable impulse and its output is one silent channel. Throws AudioGraphError
    // past the budget's impulse limit.
    std::int64_t prepare(std::int64_t inChannels, double sampleRate);

private:
    std::int64_t graphLength_;
    AudioGraphBudget::Share share_;
};

} // namespace velbo
