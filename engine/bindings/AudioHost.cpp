/*
 * Bridges a script's offline audio calls to native graphs and lets the engine pull a rendered
 * buffer back out. The registered host function unpacks its arguments and passes them to call(),
 * which checks for cancellation and prefixes errors, then to dispatch(), which finds the graph by
 * context id and carries out the named operation. render() goes the other way: it calls the
 * script's hooks, which come back through the same function to build graphs, and then looks up the
 * buffer they name. Context ids only grow, and render() relies on this to drop exactly the
 * contexts made during its own run.
 */
#include "AudioHost.hpp"

#include "engine/audio/BiquadGraphNode.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"
#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/ScopeExit.hpp"
#include "engine/runtime/JSContext.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

// The argument readers every operation uses: numbers are never converted from
// other types, and a missing argument reads as undefined.
double number(std::span<const JSValue> args, std::size_t at) {
    // A numeric string such as "3" is refused rather than converted, and NaN and infinities are
    // refused with it.
    if (at < args.size() && args[at].isNumber()) {
        double value = args[at].toNumber();
        if (std::isfinite(value)) return value;
    }
    throw RuzodiError("Expected a finite number at argument " + std::to_string(at));
}

std::int64_t integer(std::span<const JSValue> args, std::size_t at) {
    double value = number(args, at);
    // The lower bound -2^63 is itself a valid integer, but 2^63 is not and casting it would be
    // undefined, hence < on one side and >= on the other. A script's 9223372036854775807 rounds to
    // 2^63 as a double and is refused.
    if (std::trunc(value) != value || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
        throw RuzodiError("Expected an integer at argument " + std::to_string(at));
    return static_cast<std::int64_t>(value);
}

// Unwraps the result of a raw-code lookup; a code with no matching enum value becomes an error
// carrying `message`.
template <class T>
T checkedRaw(std::optional<T> value, const char* message) {
    if (!value) throw RuzodiError(message);
    return *value;
}

} // namespace

void AudioHost::install(JSContext& js) {
    auto url = ResourceBundle::engine().url("webaudio", "js", "sdk");
    if (!url) throw RuzodiError("Missing offline audio runtime");
    // The context keeps the function for as long as the script can reach it. A strong reference
    // would tie the host's life to the context, so a call after the host is gone just returns
    // undefined.
    std::weak_ptr<AudioHost> weak = weak_from_this();
    // Registered first: the runtime may call it while it is evaluated.
    js.global().setProperty("__velboAudioNative", js.function("__velboAudioNative", [weak](JSContext& c, const JSValue&,
                                                                                          std::span<const JSValue> args) {
        auto host = weak.lock();
        if (!host) return c.undefined();
        std::string op = args.empty() ? "undefined" : args[0].toString().value_or("undefined");
        // Converting the name can fail and leave an exception pending. It is cleared, and the text
        // falls back to "undefined", which names no operation.
        c.clearException();
        JSValue list = args.size() > 1 ? args[1] : c.undefined();
        std::vector<JSValue> items;
        // Anything but an object gives an empty argument list, so the operation itself reports
        // which argument it lacks.
        if (list.isObject()) {
            unsigned n = list.length();
            items.reserve(n);
            for (unsigned i = 0; i < n; ++i) items.push_back(list.at(i));
            c.clearException();
        }
        return host->call(c, op, items);
    }));
    std::string source = FileData::readText(*url);
    // The file's path is passed as the source name of the evaluated text.
    js.checked(js.evaluate(source, url->string()), "OfflineAudioContext");
}

AudioGraph& AudioHost::graph(std::int64_t id) {
    auto found = graphs_.find(id);
    if (found == graphs_.end()) throw RuzodiError("Unknown audio context");
    return *found->second;
}

JSValue AudioHost::call(JSContext& js, const std::string& op, std::span<const JSValue> args) {
    try {
        // Scripts cannot be interrupted from here between native calls, so each call is a point
        // where a cancelled render stops, with the error raised into the script.
        if (cancel_ && cancel_->load()) throw RuzodiError("Cancelled");
        return dispatch(js, op, args);
    } catch (const std::exception& error) {
        throw RuzodiError("Audio " + op + ": " + error.what());
    }
}

JSValue AudioHost::dispatch(JSContext& js, const std::string& op, std::span<const JSValue> args) {
    if (op == "newContext") {
        std::int64_t channels = integer(args, 0);
        std::int64_t length = integer(args, 1);
        double sampleRate = number(args, 2);
        AudioGraph::validateSpec(channels, length, sampleRate, "newContext");
        // The id is used up only after the graph has been made, so a creation that throws leaves
        // next_ unchanged.
        std::int64_t id = next_;
        graphs_.emplace(id, std::make_unique<AudioGraph>(channels, length, sampleRate, budget_));
        ++next_;
        JSValue result = js.object();
        result.setProperty("id", js.number(static_cast<double>(id)));
        return result;
    }
    // From here on the first argument is always a context id.
    AudioGraph& g = graph(integer(args, 0));
    if (op == "render") return js.number(static_cast<double>(g.renderToBuffer()));
    // The second argument is usually a node id, but createNode reads it as the node kind,
    // createBuffer as the channel count and bufferChannelData and syncBuffer as a buffer id.
    const std::int64_t node = integer(args, 1);

    if (op == "createNode") {
        NodeKind kind = checkedRaw(nodeKindFromRaw(node), "Invalid NodeKind");
        // Only a delay takes a third argument, a number handed to createDelay; for other kinds it
        // is not read.
        if (kind == NodeKind::delay) return js.number(static_cast<double>(g.createDelay(number(args, 2))));
        return js.number(static_cast<double>(g.createNode(kind)));
    }
    if (op == "connect") {
        g.connect(node, integer(args, 2));
        return js.undefined();
    }
    if (op == "connectParam") {
        std::int64_t target = integer(args, 2);
        ParamCode code = checkedRaw(paramCodeFromRaw(integer(args, 3)), "Invalid ParamCode");
        g.connect(node, target, code);
        return js.undefined();
    }
    if (op == "disconnect") {
        g.disconnectAll(node);
        return js.undefined();
    }
    if (op == "setOscType") {
        // The code is decoded before the node is looked up, so an invalid type is reported first
        // and the node keeps its old one. The setters below follow the same order.
        OscillatorType type = checkedRaw(oscillatorTypeFromRaw(integer(args, 2)), "Invalid OscillatorType");
        g.node<OscillatorGraphNode>(node, "an oscillator's type").type = type;
        return js.undefined();
    }
    if (op == "setBiquadType") {
        BiquadType type = checkedRaw(biquadTypeFromRaw(integer(args, 2)), "Invalid BiquadType");
        g.node<BiquadGraphNode>(node, "a filter's type").type = type;
        return js.undefined();
    }
    if (op == "setLoop") {
        bool flag = integer(args, 2) != 0;
        g.node<BufferSourceGraphNode>(node, "loop").loop = flag;
        return js.undefined();
    }
    if (op == "setNormalize") {
        bool flag = integer(args, 2) != 0;
        g.node<ConvolverGraphNode>(node, "normalize").normalize = flag;
        return js.undefined();
    }
    if (op == "automate") {
        // Everything is read and checked before automate() touches the parameter, so a bad
        // argument leaves no half-made event.
        ParamCode code = checkedRaw(paramCodeFromRaw(integer(args, 2)), "Invalid ParamCode");
        AudioParam& param = g.param(node, code);
        AutomationOp kind = checkedRaw(automationOpFromRaw(integer(args, 3)), "Invalid AutomationOp");
        double time = number(args, 4);
        double value = number(args, 5);
        // Argument 6 is required for setTargetAtTime alone; other kinds may leave it out and pass
        // 0.
        double timeConstant = kind == AutomationOp::setTargetAtTime ? number(args, 6) : 0.0;
        automate(param, kind, time, value, timeConstant);
        return js.undefined();
    }
    if (op == "start") {
        double when = number(args, 2);
        double offset = number(args, 3);
        g.scheduleStart(node, when, offset);
        return js.undefined();
    }
    if (op == "stop") {
        g.scheduleStop(node, number(args, 2));
        return js.undefined();
    }
    if (op == "createBuffer") {
        std::int64_t length = integer(args, 2);
        double sampleRate = number(args, 3);
        AudioGraph::validateSpec(node, length, sampleRate, "createBuffer");
        return js.number(static_cast<double>(g.createBuffer(node, length, sampleRate)));
    }
    if (op == "bufferChannelData") {
        std::int64_t channel = integer(args, 2);
        SampleBufferRef buffer = g.buffer(node);
        // The range check comes first because the index below is unchecked.
        if (!buffer || channel < 0 || channel >= buffer->channelCount()) throw RuzodiError("Invalid channel");
        const std::vector<float>& samples = buffer->channels[static_cast<std::size_t>(channel)];
        auto array = js.float32Array(static_cast<std::size_t>(buffer->length()));
        if (!array) throw RuzodiError("Invalid channel");
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!samples.empty()) std::memcpy(array->second, samples.data(), samples.size() * sizeof(float));
        return array->first;
    }
    if (op == "syncBuffer") {
        std::int64_t channel = integer(args, 2);
        auto typed = args.size() > 3 ? args[3].typedArrayBytes() : std::nullopt;
        if (!typed || typed->type != kJSTypedArrayTypeFloat32Array) throw RuzodiError("Expected a Float32Array");
        SampleBufferRef buffer = g.buffer(node);
        // The typed length is in bytes: 4096 bytes are 1024 samples. The count must equal the
        // buffer's length exactly, so a partial fill is refused.
        std::int64_t count = static_cast<std::int64_t>(typed->length / sizeof(float));
        if (!buffer || count != buffer->length()) throw RuzodiError("Invalid channel data");
        // Copied out first: the array's bytes need not be aligned for floats.
        std::vector<float> samples(static_cast<std::size_t>(count));
        if (count > 0) std::memcpy(samples.data(), typed->bytes, samples.size() * sizeof(float));
        g.fillBufferChannel(node, channel, samples.data(), count);
        return js.undefined();
    }
    if (op == "setBuffer") {
        std::int64_t bufferId = integer(args, 3);
        // -1 detaches the current buffer. It is tested before the owner is read, so argument 2 may
        // then hold anything.
        if (bufferId == -1) {
            g.setSourceBuffer(node, nullptr);
            return js.undefined();
        }
        // A buffer is named by its owning context and its id there, since it may come from another
        // context than the node's.
        std::int64_t owner = integer(args, 2);
        auto found = graphs_.find(owner);
        SampleBufferRef buffer = found == graphs_.end() ? nullptr : found->second->buffer(bufferId);
        if (!buffer) throw RuzodiError("Unknown audio buffer");
        g.setSourceBuffer(node, buffer);
        return js.undefined();
    }
    throw RuzodiError("Unknown audio operation");
}

// Works in two synchronous steps: soundRender starts the work, soundResult hands over the outcome.
// Nothing waits in between, so a promise still unsettled by then is an error.
SampleBufferRef AudioHost::render(std::int64_t clip, double duration, const JSValue& hooks) {
    JSContext* js = hooks.context();
    if (!js) throw RuzodiError("Lost audio context");
    const std::int64_t first = next_;
    // The contexts the script makes for this render go with it, on every way out.
    ScopeExit drop([this, first] {
        // With first = 5 and two contexts made by the script, next_ is 7: 5 and 6 are erased and
        // older ones stay. The buffer to return is taken before this runs.
        for (auto it = graphs_.lower_bound(first); it != graphs_.end() && it->first < next_;) it = graphs_.erase(it);
    });
    std::array<JSValue, 2> args{js->number(static_cast<double>(clip)), js->number(duration)};
    js->checked(hooks.property("soundRender").call(args, hooks), "Sound render");
    JSValue result = js->checked(hooks.property("soundResult").call({}, hooks), "Sound result");
    if (!result.isObject()) throw RuzodiError("Unresolved audio promise");
    JSValue error = result.property("error");
    js->clearException();
    // An error text from the script goes on unchanged as this call's own error.
    if (error.isString()) throw RuzodiError(error.toString().value_or(""));
    JSValue graphId = result.property("graph");
    JSValue bufferId = result.property("buffer");
    js->clearException();
    // Both ids must be numbers, so a result that names no native graph and buffer falls through to
    // the error at the end.
    if (graphId.isNumber() && bufferId.isNumber()) {
        auto found = graphs_.find(graphId.toInt32());
        if (found != graphs_.end())
            if (SampleBufferRef buffer = found->second->buffer(bufferId.toInt32())) return buffer;
    }
    throw RuzodiError("Expected a native OfflineAudioContext buffer");
}

} // namespace velbo
