// The offline audio runtime scripts build graphs with: what it renders is what the same
// graph built natively renders, and it keeps the browser's rules where scripts rely on them.
#include "engine/bindings/AudioHost.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BiquadGraphNode.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"
#include "engine/runtime/JSContext.hpp"

#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ProjectScript.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace velbo {
namespace {


using Opened = test::RawProject;

// A Float32Array of the script as floats.
std::vector<float> floats(Opened& p, const std::string& script) {
    JSContext& js = p.project->context();
    JSValue array = js.checked(js.evaluate(script), "floats");
    // Anything but a Float32Array gives an empty vector, so the caller's size check fails and no
    // other element type is read as floats.
    auto typed = array.typedArrayBytes();
    if (!typed || typed->type != kJSTypedArrayTypeFloat32Array) return {};
    // The length counts bytes: a channel of 9600 samples arrives as 38400. The samples are copied
    // out so that the result no longer depends on the script's array.
    std::vector<float> out(typed->length / sizeof(float));
    std::memcpy(out.data(), typed->bytes, typed->length);
    return out;
}

// The impulse response both graphs use: exact binary fractions, so both sides hold the same floats.
float impulse(int channel, int i) { return (i % 7 == 0 ? 0.5f : i % 3 == 0 ? -0.25f : 0.125f) / static_cast<float>(1 + i / 16 + channel); }

// Oscillators with automation and modulation, a filter with a curve, a feedback delay, a
// convolver, a compressor, a panner and a looping buffer source.
const std::string scriptGraph = R"JS(
const ctx = new OfflineAudioContext(2, 9600, 48000);
const osc = ctx.createOscillator();
osc.type = 'sawtooth';
osc.frequency.setValueAtTime(220, 0);
osc.frequency.exponentialRampToValueAtTime(880, 0.15);
const lfo = ctx.createOscillator();
lfo.frequency.value = 30;
const depth = ctx.createGain();
depth.gain.value = 40;
lfo.connect(depth).connect(osc.detune);
const filter = ctx.createBiquadFilter();
filter.type = 'lowpass';
filter.frequency.setValueCurveAtTime([400, 3000, 800], 0.02, 0.1);
filter.Q.value = 4.5;
const amp = ctx.createGain();
amp.gain.setValueAtTime(0, 0);
amp.gain.linearRampToValueAtTime(0.8, 0.01);
amp.gain.setTargetAtTime(0.2, 0.05, 0.03);
amp.gain.setValueAtTime(0.5, 0.18);
amp.gain.cancelScheduledValues(0.17);
const delay = ctx.createDelay(0.5);
delay.delayTime.value = 0.0125;
const feedback = ctx.createGain();
feedback.gain.value = 0.4;
const convolver = ctx.createConvolver();
convolver.normalize = false;
const ir = ctx.createBuffer(2, 256, 48000);
for (let c = 0; c < 2; c++) {
  const d = ir.getChannelData(c);
  for (let i = 0; i < 256; i++) d[i] = (i % 7 === 0 ? 0.5 : i % 3 === 0 ? -0.25 : 0.125) / (1 + Math.floor(i / 16) + c);
}
convolver.buffer = ir;
const compressor = ctx.createDynamicsCompressor();
compressor.threshold.value = -30;
compressor.ratio.value = 8;
const pan = ctx.createStereoPanner();
pan.pan.value = -0.3;
osc.connect(filter).connect(amp);
amp.connect(compressor).connect(pan).connect(ctx.destination);
amp.connect(delay);
delay.connect(feedback).connect(delay);
delay.connect(convolver).connect(ctx.destination);
osc.start(0.01);
osc.stop(0.19);
lfo.start(0);
const loop = new AudioBuffer({ length: 64, sampleRate: 48000 });
loop.getChannelData(0).forEach((_, i, d) => { d[i] = (i % 16) / 32 - 0.25; });
const source = new AudioBufferSourceNode(ctx, { buffer: loop, loop: true, playbackRate: 1.5 });
source.connect(ctx.destination);
source.start(0.05, 0.001);
source.stop(0.15);
globalThis.rendered = null;
ctx.startRendering().then((b) => { globalThis.rendered = b; });
)JS";

// Builds the graph of scriptGraph a second time, directly on AudioGraph, and returns one vector of
// samples per channel. Nodes and connections are made in the script's order, because float sums
// can change in their last bits with the order of their terms and the test compares exactly. A
// number changed in the script has to be changed here too.
std::vector<std::vector<float>> nativeGraph() {
    AudioGraph g(2, 9600, 48000);
    // Takes the time before the value, the reverse of the script's methods: setValueAtTime(220, 0)
    // there becomes 0, 220 here. The constant matters to setTargetAtTime, the one call that passes
    // it.
    auto set = [&](std::int64_t node, ParamCode code, AutomationOp op, double time, double value, double constant = 0) {
        automate(g.param(node, code), op, time, value, constant);
    };
    const std::int64_t osc = g.createNode(NodeKind::oscillator), lfo = g.createNode(NodeKind::oscillator);
    const std::int64_t depth = g.createNode(NodeKind::gain);
    g.node<OscillatorGraphNode>(osc, "test").type = OscillatorType::sawtooth;
    g.connect(lfo, depth);
    // Naming a parameter connects to that parameter instead of the node's audio input. The gain of
    // 40 turns the modulator's swing of -1 to 1 into -40 to 40 cents of detune.
    g.connect(depth, osc, ParamCode::detune);
    const std::int64_t filter = g.createNode(NodeKind::biquad), amp = g.createNode(NodeKind::gain);
    const std::int64_t delay = g.createDelay(0.5), feedback = g.createNode(NodeKind::gain), convolver = g.createNode(NodeKind::convolver);
    // Web Audio applies normalize at the moment the buffer is set, so it is switched off before
    // setSourceBuffer, as the script does before assigning convolver.buffer.
    g.node<ConvolverGraphNode>(convolver, "test").normalize = false;
    const std::int64_t ir = g.createBuffer(2, 256, 48000);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> d(256);
        // impulse repeats the expression in the script's inner loop and must stay in step with it.
        // Sample 35 of channel 1, for example, is 0.5 / (1 + 2 + 1) = 0.125 on both sides.
        for (int i = 0; i < 256; ++i) d[i] = impulse(c, i);
        g.fillBufferChannel(ir, c, d.data(), 256);
    }
    g.setSourceBuffer(convolver, g.buffer(ir));
    const std::int64_t compressor = g.createNode(NodeKind::compressor), pan = g.createNode(NodeKind::panner);
    g.connect(osc, filter);
    g.connect(filter, amp);
    g.connect(amp, compressor);
    g.connect(compressor, pan);
    g.connect(pan, AudioGraph::destinationId);
    g.connect(amp, delay);
    // Closes the feedback loop. Web Audio allows a cycle only when a delay node is part of it, and
    // holds that delay to at least one quantum of 128 frames; 0.0125 s is 600 frames, so the limit
    // does not alter the echo time. Successive echoes are scaled by 0.4, then 0.16.
    g.connect(delay, feedback);
    g.connect(feedback, delay);
    g.connect(delay, convolver);
    g.connect(convolver, AudioGraph::destinationId);
    // The context lasts 9600 / 48000 = 0.2 s, so the oscillator both starts and stops inside it,
    // while the modulator has no stop and runs to the end.
    g.scheduleStart(osc, 0.01, 0);
    g.scheduleStop(osc, 0.19);
    g.scheduleStart(lfo, 0, 0);
    const std::int64_t source = g.createNode(NodeKind::bufferSource);
    // One channel, because the script's AudioBuffer leaves numberOfChannels out and its default is
    // 1.
    const std::int64_t loop = g.createBuffer(1, 64, 48000);
    std::vector<float> samples(64);
    // Four ramps of 16 samples, from -0.25 up to 15 / 32 - 0.25 = 0.21875. These values are exact
    // in binary, so float arithmetic here and double arithmetic in the script store the same
    // samples.
    for (int i = 0; i < 64; ++i) samples[i] = static_cast<float>(i % 16) / 32 - 0.25f;
    g.fillBufferChannel(loop, 0, samples.data(), 64);
    g.setSourceBuffer(source, g.buffer(loop));
    g.node<BufferSourceGraphNode>(source, "test").loop = true;
    g.connect(source, AudioGraph::destinationId);
    // The last argument is the offset into the buffer: 0.001 s is frame 48 of the 64-frame loop,
    // so playback begins inside the last ramp.
    g.scheduleStart(source, 0.05, 0.001);
    g.scheduleStop(source, 0.15);
    g.node<BiquadGraphNode>(filter, "test").type = BiquadType::lowpass;
    // Automation as the runtime sends it when rendering: parameter by parameter, in the order they were made.
    set(osc, ParamCode::frequency, AutomationOp::setValueAtTime, 0, 220);
    set(osc, ParamCode::frequency, AutomationOp::exponentialRampToValueAtTime, 0.15, 880);
    set(lfo, ParamCode::frequency, AutomationOp::setValue, 0, 30);
    set(depth, ParamCode::gain, AutomationOp::setValue, 0, 40);
    set(filter, ParamCode::frequency, AutomationOp::setValueAtTime, 0.02, 400);
    set(filter, ParamCode::frequency, AutomationOp::linearRampToValueAtTime, 0.02 + (1 * 0.1) / 2, 3000);
    set(filter, ParamCode::frequency, AutomationOp::linearRampToValueAtTime, 0.02 + (2 * 0.1) / 2, 800);
    set(filter, ParamCode::q, AutomationOp::setValue, 0, 4.5);
    set(amp, ParamCode::gain, AutomationOp::setValueAtTime, 0, 0);
    set(amp, ParamCode::gain, AutomationOp::linearRampToValueAtTime, 0.01, 0.8);
    set(amp, ParamCode::gain, AutomationOp::setTargetAtTime, 0.05, 0.2, 0.03);
    set(delay, ParamCode::delayTime, AutomationOp::setValue, 0, 0.0125);
    set(feedback, ParamCode::gain, AutomationOp::setValue, 0, 0.4);
    set(compressor, ParamCode::threshold, AutomationOp::setValue, 0, -30);
    set(compressor, ParamCode::ratio, AutomationOp::setValue, 0, 8);
    set(pan, ParamCode::pan, AutomationOp::setValue, 0, -0.3);
    set(source, ParamCode::playbackRate, AutomationOp::setValue, 0, 1.5);
    // Two script calls look different in the list above. The value curve of 400, 3000 and 800 over
    // 0.1 s is one set and two linear ramps, reaching 3000 at 0.07 s and 800 at 0.12 s. The gain
    // event at 0.18 s has no counterpart, since cancelScheduledValues(0.17) removes it before
    // rendering.
    return g.render();
}

TEST(OfflineAudioContext, RendersWhatTheSameNativeGraphRenders) {
    Opened p(scriptGraph);
    // While the rendering promise is unsettled, rendered is null and the && yields that null, so
    // the assertion reports it instead of the script failing on a field of null.
    ASSERT_EQ(p("rendered && [rendered.numberOfChannels, rendered.length, rendered.sampleRate, rendered.duration].join()"), "2,9600,48000,0.2");
    auto expected = nativeGraph();
    for (int c = 0; c < 2; ++c) {
        auto samples = floats(p, "rendered.getChannelData(" + std::to_string(c) + ")");
        ASSERT_EQ(samples.size(), expected[c].size());
        float peak = 0;
        for (float s : samples) peak = std::max(peak, std::fabs(s));
        // Two silent renders would also be equal, so the signal has to be audible before the
        // comparison means anything.
        EXPECT_GT(peak, 0.05f) << c;
        // Compares with no tolerance: one sample differing in its last bit fails the test.
        EXPECT_TRUE(samples == expected[c]) << "channel " << c << " differs from the native graph";
    }
}

// The browser's rules that scripts rely on, each as the value of an expression.
TEST(OfflineAudioContext, KeepsTheBrowsersRules) {
    // made returns a new context for a case, because a context renders only once, and leaves the
    // source unconnected so that the case decides the routing. The buffer is a constant 0.5, which
    // makes a result 0.5 times the gain on its way. first returns a function, not a value, because
    // the promise settles after the script that called it; until then it answers 'pending'. error
    // turns an exception into its name and message.
    Opened p(R"JS(
globalThis.made = () => {
  const ctx = new OfflineAudioContext(1, 256, 48000);
  const source = ctx.createBufferSource();
  const buffer = ctx.createBuffer(1, 256, 48000);
  buffer.getChannelData(0).fill(0.5);
  source.buffer = buffer;
  source.start(0);
  return { ctx, source, buffer };
};
globalThis.first = (promise) => { let out = 'pending'; promise.then((b) => { out = b.getChannelData(0)[100]; }, (e) => { out = e.name + ': ' + e.message; }); return () => out; };
globalThis.error = (f) => { try { f(); return 'no error'; } catch (e) { return e.name + ': ' + e.message; } };
)JS");
    // The expected numbers tell the right behaviour from the wrong one. With a still connected,
    // the first case would give 0.5 + 0.125 = 0.625 instead of 0.125. A doubled connection would
    // give 1 instead of 0.5. The cancelled gain of 2 was due at 0.001 s, frame 48, so had it
    // survived, sample 100 would read 1 instead of 0.25.
    struct Case {
        const char* script; // sets `result`, a function giving the value once promises have run
        const char* value;
    } cases[] = {
        // Disconnecting one destination keeps the others.
        {"const { ctx, source } = made(); const a = ctx.createGain(), b = ctx.createGain(); b.gain.value = 0.25;"
         "source.connect(a); source.connect(b); a.connect(ctx.destination); b.connect(ctx.destination); source.disconnect(a);"
         "result = first(ctx.startRendering())", "0.125"},
        // Connecting twice is one connection.
        {"const { ctx, source } = made(); source.connect(ctx.destination); source.connect(ctx.destination); result = first(ctx.startRendering())", "0.5"},
        // Cancelled events are never sent; earlier ones stay.
        {"const { ctx, source } = made(); const g = ctx.createGain(); source.connect(g).connect(ctx.destination);"
         "g.gain.setValueAtTime(0.5, 0); g.gain.setValueAtTime(2, 0.001); g.gain.cancelScheduledValues(0.0005); result = first(ctx.startRendering())", "0.25"},
        // Samples written into a buffer's channel before rendering are the ones played.
        {"const { ctx, source, buffer } = made(); buffer.getChannelData(0)[100] = -1; source.connect(ctx.destination); result = first(ctx.startRendering())", "-1"},
        {"const { ctx } = made(); ctx.startRendering(); result = first(ctx.startRendering())",
         "InvalidStateError: startRendering: the context has already rendered"},
        {"const { ctx, source } = made(); result = () => error(() => source.start(0))", "InvalidStateError: start: the source has already been started"},
        {"const { ctx } = made(); result = () => error(() => ctx.createGain().gain.exponentialRampToValueAtTime(0, 1))",
         "RangeError: exponentialRampToValueAtTime: the value must not be 0"},
        {"const { ctx } = made(); const other = new OfflineAudioContext(1, 128, 48000); result = () => error(() => ctx.createGain().connect(other.destination))",
         "InvalidAccessError: connect: the node belongs to another context"},
        // Failures of the native side reach the script with their messages.
        {"result = () => error(() => new OfflineAudioContext(1, 0, 48000))", "Error: Audio newContext: newContext: length (0) must be >= 1"},
        {"const { ctx } = made(); result = () => error(() => ctx.createDelay(200))",
         "Error: Audio createNode: createDelay: maxDelayTime (200.0) must be > 0 and <= 180.0"},
    };
    for (const Case& c : cases) {
        // The braces give the case its own block, so the next one can declare ctx and source again
        // in the same global scope. Clearing result first keeps an earlier case's function from
        // answering for this one.
        p(std::string("globalThis.result = null; { ") + c.script + "; }");
        // Read in a separate evaluation, after the promises of the previous one have had their
        // turn.
        EXPECT_EQ(p("String(result())"), c.value) << c.script;
    }
}

} // namespace
} // namespace velbo
