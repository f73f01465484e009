#pragma once

#include "engine/audio/AudioGraphBudget.hpp"
#include "engine/audio/AudioGraphError.hpp"
#include "engine/audio/GraphNode.hpp"
#include "engine/audio/SampleBuffer.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velbo {

class AudioParam;

// The native half of a script's offline audio context: nodes, audio and parameter
// connections, buffers, and an offline render. Every operation checks all its
// arguments before it changes anything, and fails with AudioGraphError.
class AudioGraph {
public:
    static constexpr std::int64_t destinationId = 0;

    // The format checks a script's requests pass before a graph or a buffer is made.
    static void validateSpec(std::int64_t numberOfChannels, std::int64_t length, double sampleRate,
                             const std::string& what);

    // Graphs given one budget share its limits; without one a graph has its own.
    AudioGraph(std::int64_t numberOfChannels, std::int64_t length, double sampleRate,
               std::shared_ptr<AudioGraphBudget> budget = nullptr);
    ~AudioGraph();
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    double sampleRate() const { return sampleRate_; }
    std::int64_t length() const { return length_; }
    std::int64_t numberOfChannels() const { return numberOfChannels_; }

    std::int64_t createNode(NodeKind kind);
    std::int64_t createDelay(double maxDelayTime);
    void connect(std::int64_t from, std::int64_t to);
    void connect(std::int64_t from, std::int64_t to, ParamCode param);
    // Removes every connection leaving the node; its own inputs stay.
    void disconnectAll(std::int64_t nodeId);
    AudioParam& param(std::int64_t nodeId, ParamCode code);
    void scheduleStart(std::int64_t nodeId, double when, double offset);
    void scheduleStop(std::int64_t nodeId, double when);
    // Callers validate the format first; throws past the budget's buffer limit.
    std::int64_t createBuffer(std::int64_t numberOfChannels, std::int64_t length, double sampleRate);
    void fillBufferChannel(std::int64_t bufferId, std::int64_t channel, const float* from, std::int64_t count);
    void setSourceBuffer(std::int64_t nodeId, SampleBufferRef buffer);
    SampleBufferRef buffer(std::int64_t bufferId) const;

    // Renders the whole graph and stores the result as a new buffer. Throws past the
    // budget's buffer limit, or when the result holds a NaN or an infinity.
    std::int64_t renderToBuffer();
    // numberOfChannels planes of length frames. Node running state carries over.
    std::vector<std::vector<float>> render();

    struct RenderPlan {
        std::vector<std::int64_t> order;        // node ids in render order
        std::vector<std::int64_t> cyclicDelays; // delays that close a cycle, ascending
    };
    RenderPlan renderPlan() const;

    GraphNode& node(std::int64_t id, const std::string& what);
    template <class T>
    T& node(std::int64_t id, const std::string& what) {
        GraphNode& n = node(id, what);
        if (n.nodeClass != T::kClass) throwWrongClass(id, n, what);
        return static_cast<T&>(n);
    }
    // Seconds to a frame of this graph, halves away from zero, within +-2^52.
    std::int64_t frameIndex(double time, const std::string& what) const;

    const std::map<std::int64_t, std::unique_ptr<GraphNode>>& nodes() const { return nodes_; }
    const std::map<std::int64_t, std::vector<std::int64_t>>& inputs() const { return inputs_; }
    const std::map<std::int64_t, std::vector<std::pair<ParamCode, std::int64_t>>>& paramInputs() const {
        return paramInputs_;
    }

    // Whether a stereo convolver's heavy blocks may take a helper thread while rendering.
    bool parallelConvolution = true;

private:
    [[noreturn]] static void throwWrongClass(std::int64_t id, const GraphNode& node, const std::string& what);

    double sampleRate_;
    std::int64_t length_;
    std::int64_t numberOfChannels_;
    std::shared_ptr<AudioGraphBudget> budget_;
    AudioGraphBudget::Share bufferShare_;
    std::map<std::int64_t, std::unique_ptr<GraphNode>> nodes_;
    std::int64_t nextNodeId_ = 1;
    std::map<std::int64_t, std::vector<std::int64_t>> inputs_;
    std::map<std::int64_t, std::vector<std::pair<ParamCode, std::int64_t>>> paramInputs_;
    std::map<std::int64_t, SampleBufferRef> buffers_;
    std::int64_t nextBufferId_ = 1;
};

} // namespace velbo
