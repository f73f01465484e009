/*
 * Checks how an AudioGraph is built, wired, scheduled and rendered, and pins the exact text of its
 * error messages. The tests build a small graph, call its operations by node or buffer id, then
 * read the outcome back through nodes(), inputs(), paramInputs(), param(), buffer() or the typed
 * node<T>() lookup. Failures go through a helper that turns a thrown AudioGraphError into its
 * text, so tables of bad calls can be compared with plain strings. Ids follow creation order, so
 * inserting a create call shifts the numbers that later expectations rely on.
 */
#include "engine/audio/AudioGraph.hpp"
#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/DelayGraphNode.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace velbo {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs op and returns the description of the AudioGraphError it throws. "(no error)" stands for a
// normal return, which lets one table mix accepted and refused input. An exception of an unrelated
// type is not caught here and fails the test.
std::string failure(const std::function<void()>& op) {
    try {
        op();
    } catch (const AudioGraphError& e) {
        return e.description();
    }
    return "(no error)";
}

TEST(AudioGraph, ValidatesFormatsInOrderWithExactMessages) {
    struct Case {
        std::int64_t channels, length;
        double rate;
        const char* message;
    };
    // The first row has two bad values and must complain about the channels, not the rate. The
    // size limit counts four bytes per sample: 32 * 4194304 * 4 is exactly 536870912 and passes,
    // while one more frame fails. With the largest 64-bit length, multiplying channels, length and
    // sample size in 64 bits would overflow, so that row must be refused without relying on the
    // product.
    const Case cases[] = {
        {0, 100, kNaN, "newContext: numberOfChannels (0) must be in 1...32"},
        {33, 100, 48000, "newContext: numberOfChannels (33) must be in 1...32"},
        {2, 100, kNaN, "newContext: sampleRate (nan) must be in 3000.0...768000.0"},
        {2, 100, 2999.5, "newContext: sampleRate (2999.5) must be in 3000.0...768000.0"},
        {2, 100, 768001, "newContext: sampleRate (768001.0) must be in 3000.0...768000.0"},
        {2, 100, kInf, "newContext: sampleRate (inf) must be in 3000.0...768000.0"},
        {2, 0, 48000, "newContext: length (0) must be >= 1"},
        {32, 4194305, 48000, "newContext: 32ch x 4194305 frames exceeds 536870912 byte limit"},
        {2, std::numeric_limits<std::int64_t>::max(), 48000,
         "newContext: 2ch x 9223372036854775807 frames exceeds 536870912 byte limit"},
        {32, 4194304, 48000, "(no error)"},
        {1, 1, 3000, "(no error)"},
        {1, 1, 768000, "(no error)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure([&] { AudioGraph::validateSpec(c.channels, c.length, c.rate, "newContext"); }), c.message);
    // The message prefix is the operation name that the caller passes in.
    EXPECT_EQ(failure([] { AudioGraph::validateSpec(1, -5, 48000, "createBuffer"); }),
              "createBuffer: length (-5) must be >= 1");
}

TEST(AudioGraph, CountsNodesAndBuffersSeparatelyFromOne) {
    // A new graph already holds its destination as node 0, which is why created nodes start at 1.
    // Buffers have their own counter, so buffer 1 and node 1 coexist.
    AudioGraph g(2, 128, 48000);
    ASSERT_EQ(g.nodes().size(), 1u);
    EXPECT_EQ(g.nodes().at(0)->nodeClass, NodeClass::destination);
    EXPECT_EQ(g.createBuffer(1, 10, 44100), 1);
    EXPECT_EQ(g.createNode(NodeKind::gain), 1);
    EXPECT_EQ(g.createDelay(0.5), 2);
    EXPECT_EQ(g.createBuffer(0, 10, 22050), 2);
    EXPECT_EQ(g.buffer(2)->channelCount(), 1); // at least one channel
    EXPECT_EQ(g.buffer(2)->sampleRate, 22050);
    // An unknown buffer id gives null here, where node lookups throw.
    EXPECT_EQ(g.buffer(3), nullptr);

    const std::pair<NodeKind, const char*> kinds[] = {
        {NodeKind::gain, "GainGraphNode"},         {NodeKind::oscillator, "OscillatorGraphNode"},
        {NodeKind::biquad, "BiquadGraphNode"},     {NodeKind::panner, "PannerGraphNode"},
        {NodeKind::compressor, "CompressorGraphNode"}, {NodeKind::convolver, "ConvolverGraphNode"},
        {NodeKind::bufferSource, "BufferSourceGraphNode"}, {NodeKind::delay, "DelayGraphNode"},
    };
    // Nodes 1 and 2 exist already, so this loop creates ids 3 to 10 in table order. That makes the
    // convolver 8 and the delay 10, the ids used below; reordering the table would point those
    // lookups at nodes of another type.
    for (auto [kind, name] : kinds) EXPECT_STREQ(g.nodes().at(g.createNode(kind))->className(), name);
    // The plain factory makes one-second delays.
    EXPECT_EQ(g.node<DelayGraphNode>(10, "t").maxDelayTime, 1.0);
    auto& conv = g.node<ConvolverGraphNode>(8, "t");
    EXPECT_TRUE(conv.normalize);
    EXPECT_EQ(conv.boundInputChannels, -1);
}

TEST(AudioGraph, CreateDelayAcceptsOnlyUpToThreeMinutes) {
    AudioGraph g(1, 128, 48000);
    // The range excludes 0 and includes 180, and the smallest positive double shows that there is
    // no higher minimum. NaN compares false with both bounds, so the check has to demand a value
    // inside the range rather than look for one outside it.
    const std::pair<double, const char*> cases[] = {
        {180, "(no error)"},
        {std::numeric_limits<double>::denorm_min(), "(no error)"},
        {0, "createDelay: maxDelayTime (0.0) must be > 0 and <= 180.0"},
        {-1, "createDelay: maxDelayTime (-1.0) must be > 0 and <= 180.0"},
        {180.5, "createDelay: maxDelayTime (180.5) must be > 0 and <= 180.0"},
        {kInf, "createDelay: maxDelayTime (inf) must be > 0 and <= 180.0"},
        {kNaN, "createDelay: maxDelayTime (nan) must be > 0 and <= 180.0"},
    };
    for (auto [value, message] : cases) EXPECT_EQ(failure([&] { g.createDelay(value); }), message) << value;
    // The destination plus the two delays accepted for 180 and denorm_min.
    EXPECT_EQ(g.nodes().size(), 3u); // failures made nothing
}

TEST(AudioGraph, OperationsFailWithExactMessagesAndChangeNothing) {
    AudioGraph g(2, 128, 48000);
    const std::int64_t gain = g.createNode(NodeKind::gain);      // 1
    const std::int64_t panner = g.createNode(NodeKind::panner);  // 2
    const std::int64_t conv = g.createNode(NodeKind::convolver); // 3
    const std::int64_t buf = g.createBuffer(2, 8, 48000);
    // Non-zero values, so that a refused fill which still wrote to channel 0 would show in the
    // last check.
    const float samples[4] = {1, 2, 3, 4};
    struct Case {
        std::function<void()> op;
        const char* message;
    };
    // Some rows break several rules to fix the order of the checks. A start looks at the offset,
    // then the time, then whether the node exists, and last whether it is a source, so
    // scheduleStart(12, kInf, kInf) reports the offset although node 12 is missing too. A connect
    // names a missing source before a missing target. The prefix can differ from the method name,
    // as param() reports "automate"; node<T>() takes it as an argument.
    const Case cases[] = {
        {[&] { g.connect(9, 7); }, "connect: no node 9"},
        {[&] { g.connect(gain, 7); }, "connect: no node 7"},
        {[&] { g.connect(gain, panner, ParamCode::gain); }, "connect: node 2 (a PannerGraphNode) has no param gain"},
        {[&] { g.connect(gain, conv, ParamCode::playbackRate); },
         "connect: node 3 (a ConvolverGraphNode) has no param playbackRate"},
        {[&] { g.connect(gain, 0, ParamCode::delayTime); },
         "connect: node 0 (a DestinationGraphNode) has no param delayTime"},
        {[&] { g.disconnectAll(12); }, "disconnect: no node 12"},
        {[&] { g.param(12, ParamCode::gain); }, "automate: no node 12"},
        {[&] { g.param(gain, ParamCode::q); }, "automate: node 1 (a GainGraphNode) has no param q"},
        {[&] { g.scheduleStart(gain, 0, kNaN); }, "start: offset (nan) must be finite"},
        {[&] { g.scheduleStart(12, kInf, kInf); }, "start: offset (inf) must be finite"},
        {[&] { g.scheduleStart(12, -kInf, 0); }, "start: time (-inf) must be finite"},
        {[&] { g.scheduleStart(12, 1, 0); }, "start: no node 12"},
        {[&] { g.scheduleStart(gain, 1, 0); }, "start: node 1 (a GainGraphNode) is not a source"},
        {[&] { g.scheduleStop(12, kNaN); }, "stop: time (nan) must be finite"},
        {[&] { g.scheduleStop(12, 1); }, "stop: no node 12"},
        {[&] { g.scheduleStop(conv, 1); }, "stop: node 3 (a ConvolverGraphNode) is not a source"},
        {[&] { g.fillBufferChannel(buf, 2, samples, 4); }, "a buffer's channel: no channel 2 of buffer 1"},
        {[&] { g.fillBufferChannel(buf, -1, samples, 4); }, "a buffer's channel: no channel -1 of buffer 1"},
        {[&] { g.fillBufferChannel(5, 0, samples, 4); }, "a buffer's channel: no channel 0 of buffer 5"},
        {[&] { g.setSourceBuffer(panner, g.buffer(buf)); }, "buffer: node 2 (a PannerGraphNode) takes no buffer"},
        {[&] { g.setSourceBuffer(40, nullptr); }, "buffer: no node 40"},
        {[&] { g.node<OscillatorGraphNode>(gain, "an oscillator's type"); },
         "an oscillator's type: node 1 is a GainGraphNode"},
        {[&] { g.node<ConvolverGraphNode>(44, "normalize"); }, "normalize: no node 44"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.op), c.message);
    // A refused connect must not even leave an empty entry behind for its target.
    EXPECT_TRUE(g.inputs().empty());
    EXPECT_TRUE(g.paramInputs().empty());
    EXPECT_FALSE(g.param(gain, ParamCode::gain).hasModulators);
    EXPECT_EQ(g.buffer(buf)->channels[0], std::vector<float>(8, 0.0f));
}

TEST(AudioGraph, DisconnectClearsModulationOnlyWhereNoSourceRemains) {
    AudioGraph g(1, 128, 48000);
    const std::int64_t lfo = g.createNode(NodeKind::oscillator);
    const std::int64_t other = g.createNode(NodeKind::oscillator);
    const std::int64_t gain = g.createNode(NodeKind::gain);
    const std::int64_t osc = g.createNode(NodeKind::oscillator);
    // Connected twice, as is the audio input further down, so that a disconnect which removed just
    // the first match would be caught.
    g.connect(lfo, gain, ParamCode::gain);
    g.connect(lfo, gain, ParamCode::gain);
    g.connect(lfo, osc, ParamCode::frequency);
    g.connect(lfo, osc, ParamCode::detune);
    g.connect(other, osc, ParamCode::detune);
    g.connect(lfo, gain);
    g.connect(other, gain);
    g.connect(lfo, gain);
    g.connect(gain, 0);
    // Drops the outputs of lfo to audio inputs and parameters alike. Whether a parameter is still
    // modulated has to be decided per parameter, not per node: osc loses its frequency modulation
    // but keeps detune, which other still feeds.
    g.disconnectAll(lfo);
    EXPECT_FALSE(g.param(gain, ParamCode::gain).hasModulators);
    EXPECT_FALSE(g.param(osc, ParamCode::frequency).hasModulators);
    EXPECT_TRUE(g.param(osc, ParamCode::detune).hasModulators);
    EXPECT_EQ(g.inputs().at(gain), std::vector<std::int64_t>{other});
    EXPECT_EQ(g.inputs().at(0), std::vector<std::int64_t>{gain}); // its own outputs, not its inputs
    // The second member of a pair is the source id. For gain the list is empty but its entry
    // remains, since at() would throw on a missing key.
    ASSERT_EQ(g.paramInputs().at(osc).size(), 1u);
    EXPECT_EQ(g.paramInputs().at(osc)[0].second, other);
    EXPECT_TRUE(g.paramInputs().at(gain).empty());
}

TEST(AudioGraph, ConvertsTimesToFramesHalvesAwayFromZero) {
    AudioGraph g(1, 128, 44100);
    const std::int64_t osc = g.createNode(NodeKind::oscillator);
    g.scheduleStart(osc, 1.5, 0);
    EXPECT_EQ(g.node<OscillatorGraphNode>(osc, "t").startFrame, 66150);
    // A stop before the start is accepted: 0.25 * 44100 = 11025, against a start at 1.5 * 44100 =
    // 66150.
    g.scheduleStop(osc, 0.25);
    EXPECT_EQ(g.node<OscillatorGraphNode>(osc, "t").stopFrame, 11025);
    EXPECT_EQ(g.node<OscillatorGraphNode>(osc, "t").startFrame, 66150); // stop does not clear start

    // At 4096 frames per second, 0.0001220703125 s is exactly half a frame, so ties are tested
    // without rounding noise; rounding to even would give 0 instead of 1 and -1. Huge times are
    // clamped to 2 to the power 52 in either direction, as 1e300 s would not fit a 64-bit frame
    // number.
    AudioGraph h(1, 128, 4096);
    const std::pair<double, std::int64_t> cases[] = {
        {0.0001220703125, 1}, {-0.0001220703125, -1}, {1e300, 4503599627370496}, {-1e300, -4503599627370496}};
    for (auto [seconds, frame] : cases) EXPECT_EQ(h.frameIndex(seconds, "start"), frame) << seconds;

    const std::int64_t src = g.createNode(NodeKind::bufferSource);
    // No buffer is attached, and the offset is converted at the graph's rate: 0.25 * 44100 =
    // 11025.
    g.scheduleStart(src, 0.5, 0.25);
    EXPECT_EQ(g.node<BufferSourceGraphNode>(src, "t").startFrame, 22050);
    EXPECT_EQ(g.node<BufferSourceGraphNode>(src, "t").offsetFrames, 11025.0);
}

TEST(AudioGraph, FillsBufferChannelsUpToTheirLength) {
    AudioGraph g(1, 128, 48000);
    const std::int64_t buf = g.createBuffer(2, 3, 48000);
    const float five[5] = {1, 2, 3, 4, 5};
    // The buffer has three frames, so the last two samples are dropped.
    g.fillBufferChannel(buf, 1, five, 5);
    EXPECT_EQ(g.buffer(buf)->channels[1], (std::vector<float>{1, 2, 3}));
    const float nine[1] = {9};
    // A shorter fill overwrites from the start of the channel and keeps the old tail.
    g.fillBufferChannel(buf, 1, nine, 1);
    EXPECT_EQ(g.buffer(buf)->channels[1], (std::vector<float>{9, 2, 3}));
    // A null pointer is accepted together with a count of 0 and changes nothing.
    g.fillBufferChannel(buf, 1, nullptr, 0);
    EXPECT_EQ(g.buffer(buf)->channels[1], (std::vector<float>{9, 2, 3}));
    EXPECT_EQ(g.buffer(buf)->channels[0], (std::vector<float>{0, 0, 0}));
}

TEST(AudioGraph, SourceBuffersAreSharedAndClearable) {
    AudioGraph g(1, 128, 48000);
    const std::int64_t src = g.createNode(NodeKind::bufferSource);
    const std::int64_t buf = g.createBuffer(1, 4, 48000);
    // The check below compares pointers, not samples: the node must hold the very buffer that the
    // graph holds. Passing null later detaches it again.
    g.setSourceBuffer(src, g.buffer(buf));
    EXPECT_EQ(g.node<BufferSourceGraphNode>(src, "t").buffer, g.buffer(buf));
    g.setSourceBuffer(src, nullptr);
    EXPECT_EQ(g.node<BufferSourceGraphNode>(src, "t").buffer, nullptr);
}

TEST(AudioGraph, RenderToBufferStoresTheResultAndLeavesTheGraph) {
    AudioGraph g(2, 300, 48000);
    const std::int64_t first = g.createBuffer(1, 1, 48000);
    // Nothing is connected to the destination, so the render is silence with the channels, length
    // and rate given to the graph. The result takes the next buffer id, just as createBuffer
    // would.
    const std::int64_t id = g.renderToBuffer();
    EXPECT_EQ(id, first + 1);
    ASSERT_EQ(g.buffer(id)->channelCount(), 2);
    EXPECT_EQ(g.buffer(id)->length(), 300);
    EXPECT_EQ(g.buffer(id)->sampleRate, 48000);
    EXPECT_EQ(g.buffer(id)->channels[1], std::vector<float>(300, 0.0f));
    EXPECT_EQ(g.nodes().size(), 1u);
}

} // namespace
} // namespace velbo
