#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velbo {

class AudioParam;
class ParamEvaluator;

// Raw values travel from scripts as numbers; a value outside a table is refused.
enum class NodeKind : std::int64_t { gain, oscillator, biquad, panner, compressor, convolver, bufferSource, delay };
enum class ParamCode : std::int64_t {
    gain, frequency, detune, q, pan, threshold, knee, ratio, attack, release, playbackRate, delayTime
};
enum class OscillatorType : std::int64_t { sine, square, sawtooth, triangle };
enum class BiquadType : std::int64_t { lowpass, highpass, bandpass, lowshelf, highshelf, peaking, notch, allpass };
enum class AutomationOp : std::int64_t {
    setValue, setValueAtTime, linearRampToValueAtTime, exponentialRampToValueAtTime, setTargetAtTime
};

std::optional<NodeKind> nodeKindFromRaw(std::int64_t raw);
std::optional<ParamCode> paramCodeFromRaw(std::int64_t raw);
std::optional<OscillatorType> oscillatorTypeFromRaw(std::int64_t raw);
std::optional<BiquadType> biquadTypeFromRaw(std::int64_t raw);
std::optional<AutomationOp> automationOpFromRaw(std::int64_t raw);
// The case name, as messages print it ("playbackRate").
const char* paramCodeName(ParamCode code);

// One automation call of a script: the event it inserts (ramps seed a starting point first).
void automate(AudioParam& param, AutomationOp op, double time, double value, double timeConstant);

// The concrete class of a node; the quantum loop dispatches on it.
enum class NodeClass { gain, oscillator, biquad, panner, compressor, convolver, bufferSource, delay, destination };

// A node of the offline graph. Nodes own their parameters; the graph reaches them
// through audioParam(), and the renderer through renderParams().
class GraphNode {
public:
    GraphNode(std::int64_t nodeId, NodeClass cls) : id(nodeId), nodeClass(cls) {}
    virtual ~GraphNode() = default;
    GraphNode(const GraphNode&) = delete;
    GraphNode& operator=(const GraphNode&) = delete;

    const std::int64_t id;
    const NodeClass nodeClass;

    // The unqualified class name messages print ("GainGraphNode").
    const char* className() const;
    // The channel count the graph mixes this node's inputs to; none for most nodes.
    virtual std::optional<std::int64_t> clampChannels() const { return std::nullopt; }
    virtual AudioParam* audioParam(ParamCode) { return nullptr; }
    // The parameters in the order a render makes their evaluators.
    virtual std::vector<AudioParam*> renderParams() { return {}; }
};

// The block-constant test: the parameter's one value over the quantum
// [startFrame, startFrame + count), or none when it must be rendered per frame.
std::optional<double> blockConstant(ParamEvaluator& eval, std::int64_t startFrame, std::int64_t count,
                                    double sampleRate);

// A parameter over one quantum: constant, or per-frame values rendered into scratch.
struct BlockParam {
    bool constant = true;
    double value = 0;
    const float* frames = nullptr;
};
BlockParam evaluateBlock(ParamEvaluator& eval, std::int64_t startFrame, std::int64_t count, double sampleRate,
                         float* scratch);

// The smallest quantum of the graph's loop, and the channel stride of every block.
inline constexpr std::int64_t kQuantum = 128;

} // namespace velbo
