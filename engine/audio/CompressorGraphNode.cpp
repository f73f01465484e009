/*
 * Runs a stereo compressor one quantum at a time, holding each parameter at its value for the
 * quantum's first frame. audioParam() finds a parameter by its code, while processBlock()
 * evaluates all five and passes them with the input to the dsp object, which keeps its state
 * between calls.
 */
#include "engine/audio/CompressorGraphNode.hpp"

#include "engine/audio/ParamEvaluator.hpp"

namespace velbo {

AudioParam* CompressorGraphNode::audioParam(ParamCode code) {
    switch (code) {
    case ParamCode::threshold: return &threshold;
    case ParamCode::knee: return &knee;
    case ParamCode::ratio: return &ratio;
    case ParamCode::attack: return &attack;
    case ParamCode::release: return &release;
    default: return nullptr;
    }
}

void CompressorGraphNode::processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels,
                                       bool isSilent, float* outBase, std::int64_t outStride, std::int64_t count,
                                       std::int64_t startFrame, double sampleRate, ParamEvaluator* evals) {
    // Made on the first block because the sample rate arrives only here; that first rate stays in
    // use for later calls.
    if (!dsp) dsp = std::make_unique<DynamicsCompressorNode>(sampleRate, 2);
    const bool silent = isSilent || !inBase;
    const float* inL = silent ? nullptr : inBase;
    // A mono input feeds both sides.
    const float* inR = silent ? nullptr : (inChannels >= 2 ? inBase + inStride : inBase);
    const double t0 = static_cast<double>(startFrame) / sampleRate;
    const double values[5] = {evals[0].kRateValue(t0), evals[1].kRateValue(t0), evals[2].kRateValue(t0),
                              evals[3].kRateValue(t0), evals[4].kRateValue(t0)};
    dsp->processStereoRaw(inL, inR, outBase, outBase + outStride, count, values[0], values[1], values[2], values[3],
                          values[4]);
}

} // namespace velbo
