#include "engine/audio/ConvolverGraphNode.hpp"

namespace velbo {

std::int64_t ConvolverGraphNode::prepare(std::int64_t inChannels, double sampleRate) {
    if (!buffer) return 0;
    if (!conv || boundInputChannels != inChannels) {
        conv = ConvolverNode::make(buffer->channels, normalize, sampleRate, inChannels, kBlockSize);
        boundInputChannels = inChannels;
    }
    return conv ? conv->outputChannelCount : 0;
}

} // namespace velbo
