/*
 * Multiplies a block by a gain, taking the cheapest way that fits: silence, one constant factor, a
 * recurrence left for the caller to render, or a curve rendered here. A rendered curve goes
 * through scratch, which holds kQuantum frames, so a varying block must not be longer than that.
 */
#include "engine/audio/GainGraphNode.hpp"

#include <cstring>

namespace velbo {

bool GainGraphNode::processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                                 float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                                 double sampleRate, ParamEvaluator& gainEval) {
    // Without a place for a recurrence the plan is never deferred, so false means that the output
    // is complete.
    return beginBlock(inBase, inStride, inChannels, isSilent, outBase, outStride, count, startFrame, sampleRate,
                      gainEval, nullptr) == BlockPlan::silent;
}

GainGraphNode::BlockPlan GainGraphNode::beginBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels,
                                                   bool isSilent, float* outBase, std::int64_t outStride,
                                                   std::int64_t count, std::int64_t startFrame, double sampleRate,
                                                   ParamEvaluator& gainEval, ParamEvaluator::Recurrence* deferred) {
    // The output is left unwritten here and for a zero gain; the caller must treat it as silence
    // itself.
    if (isSilent || !inBase) return BlockPlan::silent;
    if (const auto g = blockConstant(gainEval, startFrame, count, sampleRate)) {
        if (*g == 0) return BlockPlan::silent;
        const float gf = static_cast<float>(*g);
        for (std::int64_t c = 0; c < inChannels; ++c) {
            const float* in = inBase + c * inStride;
            float* out = outBase + c * outStride;
            // Unity gain copies the samples unchanged, or does nothing when the block is processed
            // in place.
            if (*g == 1) {
                if (out != in) std::memcpy(out, in, static_cast<std::size_t>(count) * sizeof(float));
            } else {
                for (std::int64_t i = 0; i < count; ++i) out[i] = in[i] * gf;
            }
        }
        return BlockPlan::done;
    }
    const double t0 = static_cast<double>(startFrame) / sampleRate;
    // Modulated gains are never deferred, because a recurrence alone would leave the modulators
    // out.
    if (deferred && !gainEval.hasModulators && count > 0) {
        const ParamEvaluator::Curve curve = gainEval.curve(t0, count, sampleRate);
        if (curve.kind == ParamEvaluator::Curve::Kind::recurrence) {
            *deferred = curve.recurrence;
            return BlockPlan::deferred;
        }
    }
    gainEval.render(t0, count, sampleRate, scratch.data());
    applyScratch(inBase, inStride, inChannels, outBase, outStride, count);
    return BlockPlan::done;
}

// Expects this block's curve in scratch already. One curve serves every channel, and in and out
// may be the same array.
void GainGraphNode::applyScratch(const float* inBase, std::int64_t inStride, std::int64_t inChannels, float* outBase,
                                 std::int64_t outStride, std::int64_t count) const {
    const float* g = scratch.data();
    for (std::int64_t c = 0; c < inChannels; ++c) {
        const float* in = inBase + c * inStride;
        float* out = outBase + c * outStride;
        for (std::int64_t i = 0; i < count; ++i) out[i] = in[i] * g[i];
    }
}

} // namespace velbo
