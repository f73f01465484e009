#pragma once

#include "engine/audio/AudioGraph.hpp"

#include <vector>

namespace velbo::test {

// Renders a graph the plain way, for comparison with AudioGraph::render: every node of
// the plan, in order, every quantum, each reading a fresh mix of all its inputs. No
// waking, retiring, pooling, pass-through or helper thread. Node state carries over
// exactly as in a real render, so compare two graphs built alike.
std::vector<std::vector<float>> renderNaively(AudioGraph& graph);

} // namespace velbo::test
