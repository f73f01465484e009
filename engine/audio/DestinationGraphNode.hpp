#pragma once

#include "engine/audio/GraphNode.hpp"

namespace velbo {

// The graph's output (id 0): the graph mixes what reaches it to two channels and
// copies them into the rendered result.
class DestinationGraphNode : public GraphNode {
public:
    static constexpr NodeClass kClass = NodeClass::destination;
    explicit DestinationGraphNode(std::int64_t nodeId) : GraphNode(nodeId, kClass) {}
    std::optional<std::int64_t> clampChannels() const override { return 2; }
};

} // namespace velbo
