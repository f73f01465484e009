#include "engine/audio/GainGraphNode.hpp"

#include <cstring>

namespace velbo {

bool GainGraphNode::processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                                 float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                                 double sampleRate, ParamEvaluator& gainEval) {
    if (isSilent || !inBase) return true;
    const BlockParam g = evaluateBlock(gainEval, startFrame, count, sampleRate, scratch.data());
    if (g.constant && g.value == 0) return true;
    const float gf = static_cast<float>(g.value);
    for (std::int64_t c = 0; c < inChannels; ++c) {
        const float* in = inBase + c * inStride;
        float* out = outBase + c * outStride;
        if (!g.constant) {
            for (std::int64_t i = 0; i < count; ++i) out[i] = in[i] * g.frames[i];
        } else if (g.value == 1) {
            if (out != in) std::memcpy(out, in, static_cast<std::size_t>(count) * sizeof(float));
        } else {
            for (std::int64_t i = 0; i < count; ++i) out[i] = in[i] * gf;
        }
    }
    return false;
}

} // namespace velbo
