#pragma once

#include "engine/audio/ConvolutionEngine.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace velbo {

class HelperThread;

// The scale that normalisation applies to an impulse response, from its power.
struct ConvolverNormalization {
    static float scale(const std::vector<std::vector<float>>& channels, double sampleRate);
};

// One convolution engine per output channel; output i comes from input channel srcChannel.
class ConvolverNode {
public:
    struct Engine {
        std::int64_t srcChannel;
        std::unique_ptr<ConvolutionEngine> engine;
    };

    // None when the impulse has no channel or an empty first channel. Normalised by the
    // whole impulse; only its first `maxLength` frames are convolved.
    static std::unique_ptr<ConvolverNode> make(const std::vector<std::vector<float>>& impulse, bool normalize,
                                               double sampleRate, std::int64_t inputChannels, std::int64_t blockSize,
                                               std::int64_t maxLength = std::numeric_limits<std::int64_t>::max());
    // The engines make() builds for an impulse of `impulseChannels` and that many inputs.
    static std::int64_t engineCount(std::int64_t impulseChannels, std::int64_t inputChannels);

    // With a helper, a block that completes a long impulse's partition runs the two
    // engines at once; without, one after the other. The results are the same.
    bool processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                      float* outBase, std::int64_t outStride, std::int64_t count, HelperThread* helper);

    std::vector<Engine> engines;
    std::int64_t outputChannelCount = 0;
};

} // namespace velbo
