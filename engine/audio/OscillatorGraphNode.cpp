/*
 * Renders an oscillator one quantum at a time. Frequency and detune are evaluated first and
 * combined into one frequency, or one per frame when either varies, and OscillatorState turns that
 * into samples while carrying the phase to the next quantum. Frames outside the start and stop
 * times are zeroed last.
 */
#include "engine/audio/OscillatorGraphNode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velbo {

AudioParam* OscillatorGraphNode::audioParam(ParamCode code) {
    if (code == ParamCode::frequency) return &frequency;
    if (code == ParamCode::detune) return &detune;
    return nullptr;
}

bool OscillatorGraphNode::processBlock(float* out, std::int64_t n, std::int64_t s, double sampleRate,
                                       ParamEvaluator& freqEval, ParamEvaluator& detuneEval) {
    if (!startFrame) return true;
    const std::int64_t start = *startFrame;
    const std::int64_t stop = stopFrame.value_or(std::numeric_limits<std::int64_t>::max());
    // The sounding range is [start, stop). A true return leaves `out` unwritten and the phase
    // where it was, so the caller must supply the silence.
    if (start >= s + n || s >= stop) return true;

    const BlockParam freq = evaluateBlock(freqEval, s, n, sampleRate, freqScratch.data());
    const BlockParam cents = evaluateBlock(detuneEval, s, n, sampleRate, detuneScratch.data());
    if (freq.constant && cents.constant) {
        double f = freq.value;
        if (cents.value != 0) {
            // 1200 cents double the frequency: 440 Hz becomes 880 Hz. The power is recomputed only
            // when the detune changes.
            if (cents.value != cachedDetuneVal) {
                cachedDetuneVal = cents.value;
                cachedDetuneMult = std::exp2(cents.value / 1200);
            }
            f *= cachedDetuneMult;
        }
        state.renderConstant(type, f, sampleRate, n, out);
    } else {
        float* fs = freqScratch.data();
        // A varying frequency is already in this scratch, a constant one is not; the detune is
        // then multiplied in place.
        if (freq.constant) std::fill(fs, fs + n, static_cast<float>(freq.value));
        if (!cents.constant) {
            for (std::int64_t i = 0; i < n; ++i)
                if (cents.frames[i] != 0) fs[i] *= static_cast<float>(std::exp2(static_cast<double>(cents.frames[i]) / 1200));
        } else if (cents.value != 0) {
            const float m = static_cast<float>(std::exp2(cents.value / 1200));
            for (std::int64_t i = 0; i < n; ++i) fs[i] *= m;
        }
        state.render(type, fs, n, sampleRate, out);
    }
    // The phase runs through the whole quantum; frames before the start and after the stop are cut.
    if (s < start) std::memset(out, 0, static_cast<std::size_t>(std::min(start - s, n)) * sizeof(float));
    if (stop < s + n) {
        // With s = 256, n = 128 and stop = 300, frames 44 to 127 are cleared.
        const std::int64_t from = std::max<std::int64_t>(stop - s, 0);
        std::memset(out + from, 0, static_cast<std::size_t>(n - from) * sizeof(float));
    }
    return false;
}

} // namespace velbo
