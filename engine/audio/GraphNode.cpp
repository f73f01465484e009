/*
 * Gathers what the graph's nodes share: checked conversion of raw numbers to enums, translation of
 * automation calls into events, and evaluation of a parameter over a block. For the last,
 * evaluateBlock first asks blockConstant for a single value and renders samples only when there is
 * none. Both work through the evaluator's cursor and remembered span, so an evaluator carries
 * state from block to block.
 */
#include "engine/audio/GraphNode.hpp"

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/ParamEvaluator.hpp"

#include <limits>

namespace velbo {

namespace {

// The cast relies on enumerators numbered from 0 without gaps, and count must grow with the enum.
// With 12 parameter codes, 11 is accepted while 12 and -1 give nullopt.
template <class E>
std::optional<E> fromRaw(std::int64_t raw, std::int64_t count) {
    if (raw < 0 || raw >= count) return std::nullopt;
    return static_cast<E>(raw);
}

} // namespace

std::optional<NodeKind> nodeKindFromRaw(std::int64_t raw) { return fromRaw<NodeKind>(raw, 8); }
std::optional<ParamCode> paramCodeFromRaw(std::int64_t raw) { return fromRaw<ParamCode>(raw, 12); }
std::optional<OscillatorType> oscillatorTypeFromRaw(std::int64_t raw) { return fromRaw<OscillatorType>(raw, 4); }
std::optional<BiquadType> biquadTypeFromRaw(std::int64_t raw) { return fromRaw<BiquadType>(raw, 8); }
std::optional<AutomationOp> automationOpFromRaw(std::int64_t raw) { return fromRaw<AutomationOp>(raw, 5); }

// The table is in the order of ParamCode's values and the index is not checked, so a new code
// needs its name at the same position.
const char* paramCodeName(ParamCode code) {
    static const char* const names[] = {"gain",  "frequency", "detune", "q",       "pan",          "threshold",
                                        "knee",  "ratio",     "attack", "release", "playbackRate", "delayTime"};
    return names[static_cast<std::size_t>(code)];
}

void automate(AudioParam& param, AutomationOp op, double time, double value, double timeConstant) {
    using Kind = AutomationEvent::Kind;
    switch (op) {
    // The given time is ignored: a plain value is stored as an event at time 0.
    case AutomationOp::setValue: param.insert({Kind::setValue, 0.0, value, 0.0}); break;
    case AutomationOp::setValueAtTime: param.insert({Kind::setValue, time, value, 0.0}); break;
    case AutomationOp::linearRampToValueAtTime:
        // A ramp starts from the event before it, so an empty list gets one first.
        param.seedIfEmpty();
        param.insert({Kind::linearRamp, time, value, 0.0});
        break;
    case AutomationOp::exponentialRampToValueAtTime:
        param.seedIfEmpty();
        param.insert({Kind::exponentialRamp, time, value, 0.0});
        break;
    case AutomationOp::setTargetAtTime: param.insert({Kind::setTarget, time, value, timeConstant}); break;
    }
}

const char* GraphNode::className() const {
    switch (nodeClass) {
    case NodeClass::gain: return "GainGraphNode";
    case NodeClass::oscillator: return "OscillatorGraphNode";
    case NodeClass::biquad: return "BiquadGraphNode";
    case NodeClass::panner: return "PannerGraphNode";
    case NodeClass::compressor: return "CompressorGraphNode";
    case NodeClass::convolver: return "ConvolverGraphNode";
    case NodeClass::bufferSource: return "BufferSourceGraphNode";
    case NodeClass::delay: return "DelayGraphNode";
    case NodeClass::destination: return "DestinationGraphNode";
    }
    return "GraphNode";
}

// Gives the one value a parameter holds on all frames of the block, or nullopt when it has to be
// rendered. It also moves the cursor and remembers the span over which the value holds, so that
// later blocks inside that span return early.
std::optional<double> blockConstant(ParamEvaluator& eval, std::int64_t startFrame, std::int64_t count,
                                    double sampleRate) {
    using Kind = AutomationEvent::Kind;
    if (eval.isStaticConstant) return eval.staticValue;
    if (eval.hasModulators) return std::nullopt;
    // Every parameter of a quantum asks about the same two instants: divide once.
    struct Instants {
        bool valid = false;
        std::int64_t startFrame = 0, count = 0;
        double sampleRate = 0, t0 = 0, t1 = 0;
    };
    // One copy per thread, so rendering threads do not overwrite each other's instants.
    thread_local Instants last;
    if (!(last.valid && last.startFrame == startFrame && last.count == count && last.sampleRate == sampleRate)) {
        last.t0 = static_cast<double>(startFrame) / sampleRate;
        // t1 is the time of the last frame, not the end of the block: 128 frames at 48000 Hz span
        // 127 / 48000 s.
        last.t1 = count < 2 ? last.t0 : last.t0 + static_cast<double>(count - 1) / sampleRate;
        last = {true, startFrame, count, sampleRate, last.t0, last.t1};
    }
    const double t0 = last.t0, t1 = last.t1;
    // The span includes its start and excludes its end, where the next event takes over. The
    // events are not consulted here, so the span is valid only while they stay unchanged.
    if (t0 >= eval.constantFrom && t1 < eval.constantUntil) {
        if (eval.constantEvent >= 0) eval.cursor = eval.constantEvent;
        return eval.constantValue;
    }
    const auto& events = eval.events;
    constexpr double kForever = std::numeric_limits<double>::infinity();
    auto remember = [&](double from, double until, double value, std::int64_t event) {
        eval.constantFrom = from;
        eval.constantUntil = until;
        eval.constantValue = value;
        eval.constantEvent = event;
        return value;
    };
    if (events.empty()) return remember(-kForever, kForever, eval.defaultValue, -1);
    // Before the first event the default applies, up to but not including that event's time.
    if (events[0].time > t1) return remember(-kForever, events[0].time, eval.defaultValue, -1);
    // The first event falls inside the block, so the value may change partway.
    if (t0 < events[0].time) return std::nullopt;
    std::size_t k;
    if (t0 >= events.back().time) {
        k = events.size() - 1;
        eval.cursor = static_cast<std::int64_t>(k);
    } else {
        k = eval.lookup(t0);
    }
    if (k + 1 < events.size()) {
        const AutomationEvent& next = events[k + 1];
        // A following ramp already shapes the time before its own event: from 1 at 0 s with a
        // linear ramp to 0 at 2 s, the value at 1 s is 0.5. Any other next event matters only if
        // it comes by the last frame.
        if (next.time <= t1 || next.kind == Kind::linearRamp || next.kind == Kind::exponentialRamp)
            return std::nullopt;
    }
    // A target with a positive time constant is approached gradually; without one the event's
    // value holds at once.
    if (events[k].kind == Kind::setTarget && events[k].timeConstant > 0) return std::nullopt;
    return remember(events[k].time, k + 1 < events.size() ? events[k + 1].time : kForever, events[k].value,
                    static_cast<std::int64_t>(k));
}

// For a constant, scratch stays untouched and the returned pointer is null. Otherwise scratch
// needs room for count samples, and the result points into it, so it is valid only until scratch
// is reused.
BlockParam evaluateBlock(ParamEvaluator& eval, std::int64_t startFrame, std::int64_t count, double sampleRate,
                         float* scratch) {
    if (auto value = blockConstant(eval, startFrame, count, sampleRate)) return {true, *value, nullptr};
    eval.render(static_cast<double>(startFrame) / sampleRate, count, sampleRate, scratch);
    return {false, 0.0, scratch};
}

} // namespace velbo
