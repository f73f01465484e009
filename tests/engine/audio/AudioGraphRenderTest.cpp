/*
 * Builds small audio graphs, renders them and compares single frames or whole channels, nearly
 * always with exact float equality. The helpers create a node, set it up, schedule it if it is a
 * source and return its id; a test then joins ids with connect, where 0 is the destination, and
 * calls renderPlan or render last. Times are given in seconds, which is why starts appear as
 * frames divided by 48000. Rendering proceeds in quanta of 128 frames, and many of the chosen
 * frames sit on or beside such a boundary. Sources are mainly constants and impulses, so expected
 * values can be worked out by hand, while two feedback tests compare against a second, naive
 * renderer fed with an identical graph.
 */
#include "engine/audio/AudioGraph.hpp"
#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/CompressorGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"
#include "tests/support/NaiveGraphRenderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velbo {
namespace {

using Planes = std::vector<std::vector<float>>;

// Sets the frequency at time 0 and starts at the given second. Without a stop time the oscillator
// plays to the end of the graph.
std::int64_t oscillator(AudioGraph& g, double freq, double start, std::optional<double> stop = std::nullopt) {
    const std::int64_t id = g.createNode(NodeKind::oscillator);
    automate(g.param(id, ParamCode::frequency), AutomationOp::setValue, 0, freq, 0);
    g.scheduleStart(id, start, 0);
    if (stop) g.scheduleStop(id, *stop);
    return id;
}

// A buffer source playing a constant per channel (channel c holds c + 1), from start.
std::int64_t steadySource(AudioGraph& g, std::int64_t channels, double start, std::int64_t frames = 100000) {
    // The default of 100000 frames outlasts every graph here that relies on it, so the source
    // never runs dry in the middle of a check. Giving each channel its own constant shows in the
    // result which channel went where.
    const std::int64_t id = g.createNode(NodeKind::bufferSource);
    auto buf = std::make_shared<SampleBuffer>(channels, frames, g.sampleRate());
    for (std::int64_t c = 0; c < channels; ++c)
        std::fill(buf->channels[static_cast<std::size_t>(c)].begin(), buf->channels[static_cast<std::size_t>(c)].end(),
                  static_cast<float>(c + 1));
    g.setSourceBuffer(id, buf);
    g.scheduleStart(id, start, 0);
    return id;
}

// One frame of value 1 at frame 0.
std::int64_t impulseSource(AudioGraph& g) {
    // The buffer has the graph's own rate, so its one frame lands on exactly one output frame and
    // is followed by silence.
    const std::int64_t id = g.createNode(NodeKind::bufferSource);
    auto impulse = std::make_shared<SampleBuffer>(1, 1, g.sampleRate());
    impulse->channels[0][0] = 1;
    g.setSourceBuffer(id, impulse);
    g.scheduleStart(id, 0, 0);
    return id;
}

// Sets the gain at time 0, so it applies from the first frame.
std::int64_t gainNode(AudioGraph& g, double value) {
    const std::int64_t id = g.createNode(NodeKind::gain);
    automate(g.param(id, ParamCode::gain), AutomationOp::setValue, 0, value, 0);
    return id;
}

// Returns -1 for a plane that is zero throughout. The comparison is exact, so even the faintest
// sample counts as sound.
std::int64_t firstNonZero(const std::vector<float>& plane) {
    for (std::size_t i = 0; i < plane.size(); ++i)
        if (plane[i] != 0) return static_cast<std::int64_t>(i);
    return -1;
}

// The expected order is matched exactly, including between nodes that do not depend on each other,
// so a change in how the graph is walked shows up here even when the sound stays the same.
TEST(GraphRenderPlan, OrdersSourcesBeforeConsumersAndFindsCyclicDelays) {
    struct Case {
        const char* name;
        std::function<void(AudioGraph&)> build; // nodes are made in id order 1, 2, ...
        std::vector<std::int64_t> order, cyclic;
    };
    const Case cases[] = {
        {"chain", [](AudioGraph& g) {
             g.createNode(NodeKind::oscillator); g.createNode(NodeKind::gain);
             g.connect(1, 2); g.connect(2, 0);
         }, {1, 2, 0}, {}},
        {"parameter sources first", [](AudioGraph& g) {
             g.createNode(NodeKind::oscillator); g.createNode(NodeKind::gain); g.createNode(NodeKind::oscillator);
             // Node 3 drives the gain's parameter, so its block has to be ready before 2 runs,
             // although it was created last.
             g.connect(1, 2); g.connect(3, 2, ParamCode::gain); g.connect(2, 0);
         }, {3, 1, 2, 0}, {}},
        {"unreachable nodes are left out", [](AudioGraph& g) {
             g.createNode(NodeKind::oscillator); g.createNode(NodeKind::gain); g.createNode(NodeKind::oscillator);
             // 3 feeds 2, but no path leads from either of them to 0.
             g.connect(1, 0); g.connect(3, 2);
         }, {1, 0}, {}},
        {"echo", [](AudioGraph& g) {
             g.createNode(NodeKind::oscillator); g.createDelay(1); g.createNode(NodeKind::gain);
             // The delay can give out sound it stored earlier, so it runs first and breaks the
             // cycle. Nodes 1 and 3 come after it and fill it for later quanta.
             g.connect(1, 2); g.connect(2, 3); g.connect(3, 2); g.connect(2, 0);
         }, {2, 0, 1, 3}, {2}},
        {"loop without a delay", [](AudioGraph& g) {
             g.createNode(NodeKind::oscillator); g.createNode(NodeKind::gain); g.createNode(NodeKind::gain);
             // 2 and 3 feed each other with no delay to break the cycle. 3 is placed before 2 and
             // therefore has to use 2's previous block; no delay is reported.
             g.connect(1, 2); g.connect(2, 0); g.connect(2, 3); g.connect(3, 2);
         }, {1, 3, 2, 0}, {}},
        {"two delays on one loop", [](AudioGraph& g) {
             g.createDelay(1); g.createDelay(1); g.createNode(NodeKind::oscillator);
             // Both delays lie on the loop between 1 and 2. Delay 2 starts from what it has
             // stored, and 1 comes last because it needs the output of both 3 and 2.
             g.connect(3, 1); g.connect(1, 2); g.connect(2, 1); g.connect(2, 0);
         }, {2, 0, 3, 1}, {1, 2}},
        {"a loop through a parameter", [](AudioGraph& g) {
             g.createNode(NodeKind::oscillator); g.createDelay(1);
             // The loop is closed through the oscillator's frequency rather than its sound, and
             // must count as a cycle all the same.
             g.connect(1, 2); g.connect(2, 1, ParamCode::frequency); g.connect(2, 0);
         }, {2, 0, 1}, {2}},
    };
    for (const Case& c : cases) {
        AudioGraph g(2, 128, 48000);
        c.build(g);
        const auto plan = g.renderPlan();
        EXPECT_EQ(plan.order, c.order) << c.name;
        EXPECT_EQ(plan.cyclicDelays, c.cyclic) << c.name;
    }
}

// A walk that recursed once per node would go 200000 calls deep on this chain.
TEST(GraphRenderPlan, LongChainsDoNotExhaustTheStack) {
    AudioGraph g(1, 128, 48000);
    std::int64_t last = oscillator(g, 100, 0);
    for (int i = 0; i < 200000; ++i) {
        const std::int64_t next = g.createNode(NodeKind::gain);
        g.connect(last, next);
        last = next;
    }
    g.connect(last, 0);
    // The gains, the oscillator at the head and the destination: 200000 + 1 + 1.
    EXPECT_EQ(g.renderPlan().order.size(), 200002u);
}

TEST(GraphRender, NothingConnectedRendersZerosOnEveryChannel) {
    AudioGraph g(3, 300, 48000);
    // The oscillator is started but connected to nothing, so it must not be heard, and the result
    // still has all three channels at full length.
    oscillator(g, 440, 0);
    const Planes out = g.render();
    ASSERT_EQ(out.size(), 3u);
    for (const auto& plane : out) EXPECT_EQ(plane, std::vector<float>(300, 0.0f));
}

TEST(GraphRender, ChannelsReachTheResultAsTheDestinationMixesThem) {
    struct Case {
        std::int64_t graphChannels, sourceChannels;
        std::vector<float> expected; // the constant on each result channel
    };
    // The constants show the rule in use: stereo into one channel gives 1, the left side, where an
    // average would give 1.5. Six channels carry 1 to 6, of which only 1 and 2 arrive.
    const Case cases[] = {
        {2, 1, {1, 1}},       // mono source: both sides equal
        {1, 2, {1}},          // one-channel result: the left side
        {4, 1, {1, 1, 0, 0}}, // channels 2 and up stay zero
        {2, 6, {1, 2}},       // six channels through a gain: the destination takes 0 and 1
    };
    for (const Case& c : cases) {
        AudioGraph g(c.graphChannels, 300, 48000);
        const std::int64_t src = steadySource(g, c.sourceChannels, 0);
        const std::int64_t gain = gainNode(g, 1);
        g.connect(src, gain);
        g.connect(gain, 0);
        const Planes out = g.render();
        for (std::size_t ch = 0; ch < c.expected.size(); ++ch)
            EXPECT_EQ(out[ch], std::vector<float>(300, c.expected[ch])) << c.graphChannels << "/" << c.sourceChannels;
    }
}

TEST(GraphRender, LaterStereoInputWidensAMixFromTheStart) {
    // A mono source from the start and a stereo one from frame 256 into one panner at
    // full right: with a stereo input the left channel passes through untouched.
    AudioGraph g(2, 512, 48000);
    const std::int64_t mono = steadySource(g, 1, 0);
    // Frame 256 is the start of the third quantum, so the input changes width exactly between two
    // blocks.
    const std::int64_t stereo = steadySource(g, 2, 256.0 / 48000);
    const std::int64_t panner = g.createNode(NodeKind::panner);
    automate(g.param(panner, ParamCode::pan), AutomationOp::setValue, 0, 1, 0);
    g.connect(mono, panner);
    g.connect(stereo, panner);
    g.connect(panner, 0);
    const Planes out = g.render();
    // Before 256 the mix is [1, 1] (mono copied into both), after it [2, 3].
    const float gL = static_cast<float>(std::cos(std::numbers::pi / 2));
    // cos(pi / 2) is not quite zero in floating point, so the expected value is computed the same
    // way rather than written as 0.
    EXPECT_EQ(out[0][0], 1 * gL);
    // With a stereo input at full right, the right output is right plus left: 1 + 1 = 2 here and 3
    // + 2 = 5 at frame 300. Treating the early mix as mono would give 1, which would show that the
    // panner had not widened from the start.
    EXPECT_EQ(out[1][0], 1.0f + 1.0f * 1.0f);
    EXPECT_EQ(out[0][300], 2 * gL);
    EXPECT_EQ(out[1][300], 3.0f + 2.0f);
}

// The 300 frames make two full quanta and a last one of 44. Three oscillators start inside a
// quantum, before time 0, and at the very moment they stop.
TEST(GraphRender, QuantaOfTheLastPartialBlockAndStartFrames) {
    AudioGraph g(1, 300, 48000);
    const std::int64_t a = oscillator(g, 1000, 200.0 / 48000);
    const std::int64_t b = oscillator(g, 1000, -1.0);
    // Stops when it starts, at frame 48, so it must yield nothing. It passes through a gain that
    // is not muted, and any sound from it would appear ahead of frame 200.
    const std::int64_t never = oscillator(g, 1000, 0.001, 0.001);
    const std::int64_t ga = g.createNode(NodeKind::gain), gb = g.createNode(NodeKind::gain), gn = g.createNode(NodeKind::gain);
    g.connect(a, ga);
    g.connect(b, gb);
    g.connect(never, gn);
    // The oscillator that starts before time 0 is rendered but muted, so that the first frame
    // heard belongs to the one starting at 200.
    automate(g.param(gb, ParamCode::gain), AutomationOp::setValue, 0, 0, 0);
    for (auto id : {ga, gb, gn}) g.connect(id, 0);
    const Planes out = g.render();
    EXPECT_EQ(firstNonZero(out[0]), 200);
    // Frame 299 is the last of the partial block and has to be filled too.
    EXPECT_NE(out[0][299], 0.0f);
    // A fresh oscillator starts at phase inc, not 0, from the quantum it starts in: frame 200
    // carries the phase after 200 - 128 + 1 steps.
    OscillatorState reference;
    std::vector<float> expect(128);
    reference.renderConstant(OscillatorType::sine, 1000, 48000, 128, expect.data());
    // Index 72 of a fresh block that begins at frame 128: the frames before the start are silent
    // but still advance the phase.
    EXPECT_EQ(out[0][200], expect[200 - 128]);
}

// A second connection between the same two nodes is not merged with the first, so the constant 1
// arrives as 1 + 1.
TEST(GraphRender, SameSourceTwiceCountsTwice) {
    AudioGraph g(1, 128, 48000);
    const std::int64_t src = steadySource(g, 1, 0);
    const std::int64_t gain = gainNode(g, 1);
    g.connect(src, gain);
    g.connect(src, gain);
    g.connect(gain, 0);
    EXPECT_EQ(g.render()[0], std::vector<float>(128, 2.0f));
}

TEST(GraphRender, ParameterModulationFollowsItsSource) {
    // An oscillator that only drives a gain's parameter: silent before it starts and
    // after it stops, its output added to the gain's value while it plays.
    AudioGraph g(1, 640, 48000);
    // A steady 1 goes in, so each output frame is simply the gain's value at that moment.
    const std::int64_t src = steadySource(g, 1, 0);
    const std::int64_t gain = gainNode(g, 0.5);
    const std::int64_t lfo = steadySource(g, 2, 128.0 / 48000); // channels 1 and 2: average 1.5
    // Plays from frame 128 up to but not including 384, which is exactly two quanta.
    g.scheduleStop(lfo, 384.0 / 48000);
    g.connect(src, gain);
    g.connect(lfo, gain, ParamCode::gain);
    g.connect(gain, 0);
    const Planes out = g.render();
    EXPECT_EQ(out[0][0], 0.5f);
    // The gain's own 0.5 plus the modulator's average of 1.5. Frame 383 is the last with this sum,
    // and from 384 the gain is back at 0.5.
    EXPECT_EQ(out[0][200], 2.0f);
    EXPECT_EQ(out[0][383], 2.0f);
    EXPECT_EQ(out[0][384], 0.5f);
    EXPECT_EQ(out[0][639], 0.5f);
}

TEST(GraphRender, ConvolverWithoutBufferIsOneSilentChannelAndRebuildsOnWidth) {
    AudioGraph g(2, 256, 48000);
    const std::int64_t conv = g.createNode(NodeKind::convolver);
    const std::int64_t src = steadySource(g, 1, 0);
    g.connect(src, conv);
    g.connect(conv, 0);
    // Without an impulse the convolver does not pass its input through; it gives silence.
    EXPECT_EQ(g.render()[0], std::vector<float>(256, 0.0f));

    AudioGraph h(2, 512, 48000);
    const std::int64_t c = h.createNode(NodeKind::convolver);
    h.setSourceBuffer(c, std::make_shared<SampleBuffer>(1, 10, 48000.0));
    h.connect(steadySource(h, 1, 0), c);
    // The stereo input arrives at frame 300, in the middle of a quantum, when the convolver has
    // already been running on mono.
    h.connect(steadySource(h, 2, 300.0 / 48000), c);
    h.connect(c, 0);
    // The sound is not looked at, since the impulse is all zeros; rendering matters here for the
    // state it leaves in the node.
    h.render();
    EXPECT_EQ(h.node<ConvolverGraphNode>(c, "t").boundInputChannels, 2);
    EXPECT_EQ(h.node<ConvolverGraphNode>(c, "t").conv->outputChannelCount, 2);
}

// Only the part of an impulse a graph can hear is transformed: a ten-second room in a
// short graph sounds exactly as its first frames would (normalised by the whole room),
// and holds the budget only for them.
TEST(GraphRender, ConvolverUsesOnlyTheImpulseItsGraphHears) {
    auto room = std::make_shared<SampleBuffer>(1, 480000, 48000.0);
    // The decay is slow: at frame 6000 the envelope is still exp(-0.06), about 0.94. Most of the
    // room's energy thus lies beyond what the graph can hear, which makes a wrong cut or a wrong
    // normalisation plain.
    for (std::size_t i = 0; i < room->channels[0].size(); ++i) room->channels[0][i] = std::sin(0.37 * static_cast<double>(i)) * std::exp(-1e-5 * static_cast<double>(i));
    auto render = [&](SampleBufferRef impulse, bool normalize) {
        auto budget = std::make_shared<AudioGraphBudget>();
        AudioGraph g(1, 6000, 48000, budget);
        const std::int64_t c = g.createNode(NodeKind::convolver);
        g.node<ConvolverGraphNode>(c, "t").normalize = normalize;
        g.setSourceBuffer(c, impulse);
        g.connect(oscillator(g, 440, 0), c);
        g.connect(c, 0);
        Planes out = g.render();
        // Asked while the graph is still alive. The amount must match an impulse of 6000 frames,
        // the graph's length, and not the room's 480000.
        EXPECT_EQ(budget->used(AudioGraphBudget::Pool::impulse), ConvolutionEngine::bytesFor(6000, ConvolverGraphNode::kBlockSize));
        return out;
    };
    auto heard = std::make_shared<SampleBuffer>(1, 6000, 48000.0);
    std::copy_n(room->channels[0].begin(), 6000, heard->channels[0].begin());
    const Planes whole = render(room, false);
    EXPECT_EQ(whole, render(heard, false));
    // Guards against two silent results counting as equal, and shows sound right up to the last
    // frame.
    EXPECT_NE(whole[0][5999], 0.0f);
    EXPECT_NE(render(room, true), whole); // normalised by the whole room, not by what is heard
}

TEST(GraphRender, CompressorKeepsItsTailWhereAGainRetires) {
    AudioGraph g(2, 48000, 48000);
    // Stops at 0.1 s, which is frame 4800.
    const std::int64_t src = oscillator(g, 440, 0, 0.1);
    const std::int64_t gain = gainNode(g, 1);
    const std::int64_t comp = g.createNode(NodeKind::compressor);
    g.connect(src, gain);
    g.connect(src, comp);
    g.connect(gain, 0);
    g.connect(comp, 0);
    const Planes out = g.render();
    // The compressor's 288-frame look-ahead carries the sound past the stop at 4800.
    EXPECT_NE(out[0][4800 + 100], 0.0f);
    // The look-ahead is used up at 4800 + 288 = 5088, so frame 5100 is silent. The gain branch
    // ends at 4800, so what sounds at frame 4900 can only come through the compressor.
    EXPECT_EQ(out[0][4800 + 300], 0.0f);
    EXPECT_TRUE(g.node<CompressorGraphNode>(comp, "t").dsp != nullptr);
}

// Click into delay, delay into destination, and delay through a gain of 0.5 back into itself. The
// click itself is not connected to the output, so the first sound is the delayed one, at full
// level.
TEST(GraphRender, EchoLoopHalvesEveryRepeat) {
    AudioGraph g(1, 48000 * 2, 48000);
    const std::int64_t click = impulseSource(g);
    const std::int64_t delay = g.createDelay(1);
    automate(g.param(delay, ParamCode::delayTime), AutomationOp::setValue, 0, 0.25, 0);
    const std::int64_t feedback = gainNode(g, 0.5);
    g.connect(click, delay);
    g.connect(delay, feedback);
    g.connect(feedback, delay);
    g.connect(delay, 0);
    const Planes out = g.render();
    float expected = 1;
    for (int repeat = 1; repeat <= 7; ++repeat) {
        // 0.25 s is 12000 frames. That is no multiple of 128, so the repeats fall inside quanta,
        // and the silent neighbours show that none is spread over two frames.
        const std::size_t at = static_cast<std::size_t>(repeat) * 12000;
        EXPECT_EQ(out[0][at], expected) << repeat;
        EXPECT_EQ(out[0][at - 1], 0.0f);
        EXPECT_EQ(out[0][at + 1], 0.0f);
        // Halving is exact in floating point, so equality holds down to the seventh repeat, 1 /
        // 64.
        expected *= 0.5f;
    }
    // Nothing else sounds: no smearing, no stray frames.
    EXPECT_EQ(std::count_if(out[0].begin(), out[0].end(), [](float v) { return v != 0; }), 7);
}

TEST(GraphRender, DelayInALoopIsAtLeastOneQuantum) {
    AudioGraph g(1, 1024, 48000);
    const std::int64_t click = impulseSource(g);
    const std::int64_t delay = g.createDelay(1); // delay time 0
    const std::int64_t feedback = gainNode(g, 0.5);
    g.connect(click, delay);
    g.connect(delay, feedback);
    g.connect(feedback, delay);
    g.connect(delay, 0);
    const Planes out = g.render();
    // A delay time of 0 is raised to 128 frames because the loop can only see the previous
    // quantum. The next pass comes at 256, halved by the feedback gain.
    EXPECT_EQ(firstNonZero(out[0]), 128);
    EXPECT_EQ(out[0][256], 0.5f);
}

// osc -> A -> destination, with A -> B -> A: B reads A a quantum late.
void buildDelayFreeLoop(AudioGraph& g, double loopGain) {
    // Stops at frame 480, inside the fourth quantum, so that the loop can be heard ringing on
    // alone.
    const std::int64_t osc = oscillator(g, 300, 0, 0.01);
    const std::int64_t a = gainNode(g, 1);
    const std::int64_t b = gainNode(g, loopGain);
    g.connect(osc, a);
    g.connect(a, 0);
    g.connect(a, b);
    g.connect(b, a);
}

TEST(GraphRender, LoopWithoutDelayLagsByOneQuantum) {
    // Three graphs of the same shape. The dry one has a loop gain of 0, so it shows the
    // oscillator's direct sound with nothing added.
    AudioGraph real(1, 48000, 48000), naive(1, 48000, 48000), dry(1, 48000, 48000);
    buildDelayFreeLoop(real, 0.5);
    buildDelayFreeLoop(naive, 0.5);
    buildDelayFreeLoop(dry, 0);
    const Planes r = real.render(), n = test::renderNaively(naive), d = dry.render();
    EXPECT_EQ(r, n);
    // The loop adds to the dry sound from the second quantum on, and rings after the
    // oscillator stops at frame 480.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(r[0][static_cast<std::size_t>(i)], d[0][static_cast<std::size_t>(i)]);
    EXPECT_NE(r[0][130], d[0][130]);
    // Frame 130 reaches back one quantum to frame 2, scaled by the loop gain of 0.5. The check
    // before it makes sure that this added part is not zero.
    EXPECT_EQ(r[0][130], d[0][130] + 0.5f * r[0][2]);
    // Two passes back, 700 - 256 = 444, the oscillator was still playing, so a quarter of that
    // sample remains, while the dry graph is silent.
    EXPECT_NE(r[0][700], 0.0f);
    EXPECT_EQ(d[0][700], 0.0f);
}

TEST(GraphRender, SelfConnectionReadsItsOwnPreviousBlock) {
    // A panner fed by itself would read planes it is writing; it must see last quantum's.
    AudioGraph real(2, 1024, 48000), naive(2, 1024, 48000);
    for (AudioGraph* g : {&real, &naive}) {
        // Only 200 frames long, so most of the render consists of what the loops feed back.
        const std::int64_t src = steadySource(*g, 1, 0, 200);
        const std::int64_t panner = g->createNode(NodeKind::panner);
        automate(g->param(panner, ParamCode::pan), AutomationOp::setValue, 0, 0.3, 0);
        const std::int64_t damp = gainNode(*g, 0.25);
        g->connect(src, panner);
        g->connect(panner, damp);
        g->connect(damp, panner);
        // Besides the damped loop through the gain, the panner is its own input directly, with no
        // other node between writing and reading its planes.
        g->connect(panner, panner);
        g->connect(panner, 0);
    }
    // Equality with the naive renderer covers all 1024 frames on both channels, including the
    // blocks after the source has ended.
    EXPECT_EQ(real.render(), test::renderNaively(naive));
}

} // namespace
} // namespace velbo
