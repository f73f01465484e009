// Story graphs written by hand in tests: a node goes into the list, the index and its
// chapter; a link into the list and both directions' lookups.
#pragma once

#include "studio/preview/StoryGraph.hpp"

namespace velbo::test {

inline void addNode(StoryGraph& graph, const StoryGraph::Node& node) {
    graph.indexByID[node.id] = static_cast<int>(graph.nodes.size());
    graph.nodes.push_back(node);
    graph.chapters[static_cast<std::size_t>(graph.position(node.at))].nodes.push_back(node);
}

inline void addLink(StoryGraph& graph, const StoryGraph::Link& link) {
    graph.links.push_back(link);
    graph.outgoingByID[link.from].push_back(link);
    graph.incomingByID[link.to].push_back(link);
}

} // namespace velbo::test
