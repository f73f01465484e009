/*
 * Builds the convolver on demand for the current input width, charging its spectra to the budget
 * first.
 */
#include "engine/audio/ConvolverGraphNode.hpp"

#include <algorithm>

namespace velbo {

std::int64_t ConvolverGraphNode::prepare(std::int64_t inChannels, double sampleRate) {
    if (!buffer) return 0;
    if (!conv || boundInputChannels != inChannels) {
        // The old engines and their charge go first, so the two sets never count together; if the
        // charge throws, conv stays null and the next call tries again.
        conv.reset();
        share_.clear();
        const std::int64_t used = std::min(buffer->length(), graphLength_);
        share_.add(ConvolverNode::engineCount(buffer->channelCount(), inChannels) * ConvolutionEngine::bytesFor(used, kBlockSize),
                   "convolver");
        conv = ConvolverNode::make(buffer->channels, normalize, sampleRate, inChannels, kBlockSize, used);
        boundInputChannels = inChannels;
    }
    return conv ? conv->outputChannelCount : 0;
}

} // namespace velbo
