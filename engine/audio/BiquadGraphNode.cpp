/*
 * Runs one filter node block by block. beginBlock first looks for a way to skip the work, then
 * either refreshes the cached coefficients or, when a parameter moves, filters the block itself
 * with new coefficients per frame. processBlock finishes the constant case. Both paths share the
 * per-channel histories, so blocks must come in time order and a block left as constant must be
 * filtered before the next one begins.
 */
#include "engine/audio/BiquadGraphNode.hpp"

#include <cmath>

namespace velbo {

AudioParam* BiquadGraphNode::audioParam(ParamCode code) {
    switch (code) {
    case ParamCode::gain: return &gainParam;
    case ParamCode::frequency: return &frequency;
    case ParamCode::detune: return &detune;
    case ParamCode::q: return &q;
    default: return nullptr;
    }
}

bool BiquadGraphNode::isSettled() const {
    // The four magnitudes are summed, so four values of 3e-10 (1.2e-9 together) are not settled
    // yet. The negated test also makes a NaN count as unsettled.
    for (const BiquadState& s : states)
        if (!(std::fabs(s.x1) + std::fabs(s.x2) + std::fabs(s.y1) + std::fabs(s.y2) < 1e-9)) return false;
    return true;
}

bool BiquadGraphNode::processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                                   float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                                   double sampleRate, ParamEvaluator& freqEval, ParamEvaluator& qEval,
                                   ParamEvaluator& gainEval, ParamEvaluator& detuneEval) {
    // True means silence, and in that case outBase has not been written. For a filtered block the
    // output is already complete, and running the loop below would advance the histories twice.
    switch (beginBlock(inBase, inStride, inChannels, isSilent, outBase, outStride, count, startFrame, sampleRate,
                       freqEval, qEval, gainEval, detuneEval)) {
    case BlockPlan::silent: return true;
    case BlockPlan::filtered: return false;
    case BlockPlan::constant: break;
    }
    const bool silent = isSilent || !inBase;
    for (std::int64_t c = 0; c < inChannels; ++c) {
        BiquadState s = states[static_cast<std::size_t>(c)];
        float* out = outBase + c * outStride;
        // Silent input still has to be filtered while the history decays; cutting it off would
        // drop the tail.
        if (silent) {
            for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(Biquad::step(cachedCoeffs, s, 0.0));
        } else {
            const float* in = inBase + c * inStride;
            for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(Biquad::step(cachedCoeffs, s, in[i]));
        }
        states[static_cast<std::size_t>(c)] = s;
    }
    return false;
}

BiquadGraphNode::BlockPlan BiquadGraphNode::beginBlock(const float* inBase, std::int64_t inStride,
                                                       std::int64_t inChannels, bool isSilent, float* outBase,
                                                       std::int64_t outStride, std::int64_t count,
                                                       std::int64_t startFrame, double sampleRate,
                                                       ParamEvaluator& freqEval, ParamEvaluator& qEval,
                                                       ParamEvaluator& gainEval, ParamEvaluator& detuneEval) {
    // A new channel count discards all histories, tails included. This comes before the settled
    // test, so a silent block with a new count is silent at once.
    if (inChannels != stateChannels) {
        stateChannels = inChannels;
        states.assign(static_cast<std::size_t>(std::max<std::int64_t>(inChannels, 0)), BiquadState{});
    }
    const bool silent = isSilent || !inBase;
    // Returns before any parameter is evaluated, so a skipped block costs little and leaves the
    // coefficient cache as it was.
    if (silent && isSettled()) return BlockPlan::silent;

    // Each scratch buffer holds kQuantum floats, so count must not exceed that.
    const BlockParam f = evaluateBlock(freqEval, startFrame, count, sampleRate, frScratch.data());
    const BlockParam qv = evaluateBlock(qEval, startFrame, count, sampleRate, qScratch.data());
    const BlockParam g = evaluateBlock(gainEval, startFrame, count, sampleRate, gScratch.data());
    const BlockParam d = evaluateBlock(detuneEval, startFrame, count, sampleRate, dScratch.data());
    auto input = [&](std::int64_t c, std::int64_t i) -> double { return silent ? 0.0 : inBase[c * inStride + i]; };

    if (f.constant && qv.constant && g.constant && d.constant) {
        // Detune is in cents: 1200 doubles the frequency, taking 350 Hz to 700 Hz.
        const double freq = d.value != 0 ? f.value * std::exp2(d.value / 1200) : f.value;
        // The key holds everything that enters the formula, with detune already folded into freq.
        // A new input to coefficients() must be added here too, or stale values would be used.
        if (!(hasCachedCoeffs && cachedType == type && cachedFreq == freq && cachedQ == qv.value &&
              cachedGain == g.value && cachedRate == sampleRate)) {
            cachedCoeffs = Biquad::coefficients(type, freq, qv.value, g.value, sampleRate);
            hasCachedCoeffs = true;
            cachedType = type;
            cachedFreq = freq;
            cachedQ = qv.value;
            cachedGain = g.value;
            cachedRate = sampleRate;
        }
        return BlockPlan::constant;
    }

    // Coefficients per frame, the same formulas whichever parameters move.
    for (std::int64_t i = 0; i < count; ++i) {
        // Moving parameters are read per frame and steady ones keep their double value. The cache
        // is not touched, so its key still matches its coefficients when the parameters come to
        // rest.
        const double cents = d.constant ? d.value : static_cast<double>(d.frames[i]);
        const double base = f.constant ? f.value : static_cast<double>(f.frames[i]);
        const double freq = cents != 0 ? base * std::exp2(cents / 1200) : base;
        const BiquadCoefficients k =
            Biquad::coefficients(type, freq, qv.constant ? qv.value : static_cast<double>(qv.frames[i]),
                                 g.constant ? g.value : static_cast<double>(g.frames[i]), sampleRate);
        // Channels are the inner loop because one frame's coefficients serve them all.
        for (std::int64_t c = 0; c < inChannels; ++c)
            outBase[c * outStride + i] = static_cast<float>(Biquad::step(k, states[static_cast<std::size_t>(c)], input(c, i)));
    }
    return BlockPlan::filtered;
}

} // namespace velbo
