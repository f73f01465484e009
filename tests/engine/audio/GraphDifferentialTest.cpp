// The real renderer wakes, retires, pools and passes blocks through; the naive one runs
// every node every quantum. On random graphs both must give the same samples.
#include "engine/audio/AudioGraph.hpp"
#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BiquadGraphNode.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"
#include "tests/support/NaiveGraphRenderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

namespace velbo {
namespace {

// Portable draws (the standard distributions differ between libraries).
class Draw {
public:
    explicit Draw(std::uint32_t seed) : rng_(seed) {}
    // Dividing one 32-bit draw by 2^32 gives a fraction below 1, so real(0, 1) is at most 1 -
    // 2^-32. Each call uses up exactly one draw.
    double real(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(rng_()) / 4294967296.0); }
    // Both ends are included: integer(0, 4) is a draw modulo 5. hi must not be below lo, and a
    // span whose size wraps to zero in 32 bits would divide by zero.
    std::int64_t integer(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(rng_() % static_cast<std::uint32_t>(hi - lo + 1));
    }
    // Uses one draw whatever the answer, so changing only p keeps the draws that follow in step
    // until a branch taken differently uses more or fewer of them.
    bool chance(double p) { return real(0, 1) < p; }

private:
    std::mt19937 rng_;
};

// Adds up to four events in no time order; with zero events the parameter keeps its earlier
// setting. Times start at -0.01, so some events lie before the first frame.
void randomAutomation(Draw& d, AudioParam& p, double duration, double lo, double hi) {
    const std::int64_t events = d.integer(0, 4);
    for (std::int64_t i = 0; i < events; ++i) {
        const double t = d.real(-0.01, duration);
        const double v = d.real(lo, hi);
        // A fifth of the events pass exactly zero as the last argument, an edge that a draw from
        // the continuous range would practically never hit.
        automate(p, static_cast<AutomationOp>(d.integer(0, 4)), t, v, d.chance(0.2) ? 0.0 : d.real(0.001, 0.1));
    }
}

// Uses one draw per sample, so the size of a buffer shifts every choice made after it. The buffer
// is labelled 44100 whatever rate the graph runs at.
SampleBufferRef randomBuffer(Draw& d, std::int64_t channels, std::int64_t length) {
    auto b = std::make_shared<SampleBuffer>(channels, length, 44100.0);
    for (auto& ch : b->channels)
        for (float& v : ch) v = static_cast<float>(d.real(-1, 1));
    return b;
}

// Sources first, then processing nodes that take only earlier nodes as inputs; with
// loops, delays that feed back through a gain.
std::unique_ptr<AudioGraph> randomGraph(std::uint32_t seed, bool loops) {
    // Every choice below comes from this one generator, so a seed gives the same graph on each
    // call and the two renderers can be handed equal copies. Adding, removing or moving a draw
    // changes what all later draws decide.
    Draw d(seed);
    const double rate = d.chance(0.5) ? 48000.0 : d.real(8000, 48000);
    // Whole blocks of 128 frames, and half the time 1 to 127 frames more so that the last block is
    // partial: 3 blocks and 5 frames make 389. The longest render is 120 * 128 + 127 = 15487
    // frames.
    const std::int64_t length = d.integer(1, 120) * 128 + (d.chance(0.5) ? d.integer(1, 127) : 0);
    const std::int64_t channels = d.integer(1, 3);
    auto g = std::make_unique<AudioGraph>(channels, length, rate);
    const double duration = static_cast<double>(length) / rate;
    // Node ids in creation order. A node is added only after its own inputs were picked from this
    // list, which keeps these connections free of cycles.
    std::vector<std::int64_t> made;

    const std::int64_t sources = d.integer(1, 4);
    for (std::int64_t i = 0; i < sources; ++i) {
        if (d.chance(0.5)) {
            const std::int64_t id = g->createNode(NodeKind::oscillator);
            auto& osc = g->node<OscillatorGraphNode>(id, "test");
            osc.type = static_cast<OscillatorType>(d.integer(0, 3));
            automate(osc.frequency, AutomationOp::setValue, 0, d.real(20, 4000), 0);
            if (d.chance(0.4)) randomAutomation(d, osc.frequency, duration, 20, 8000);
            if (d.chance(0.3)) randomAutomation(d, osc.detune, duration, -1200, 1200);
            // One oscillator in ten is never started. The others may start just before frame zero.
            if (!d.chance(0.1)) g->scheduleStart(id, d.real(-0.01, duration), 0);
            // Drawn without regard to the start, so the stop may come before it, or up to a fifth
            // of the duration past the end of the render.
            if (d.chance(0.4)) g->scheduleStop(id, d.real(0, duration * 1.2));
            made.push_back(id);
        } else {
            const std::int64_t id = g->createNode(NodeKind::bufferSource);
            auto& src = g->node<BufferSourceGraphNode>(id, "test");
            // A fifth of the buffers may have up to six channels, the rest one or two. Lengths go
            // down to a single frame.
            g->setSourceBuffer(id, randomBuffer(d, d.integer(1, d.chance(0.2) ? 6 : 2), d.integer(1, 3000)));
            src.loop = d.chance(0.4);
            // A rate of exactly -1 plays backwards; the automation on the next line can also carry
            // the rate through zero.
            if (d.chance(0.4)) automate(src.playbackRate, AutomationOp::setValue, 0, d.chance(0.3) ? -1.0 : d.real(0.25, 2), 0);
            if (d.chance(0.3)) randomAutomation(d, src.playbackRate, duration, -2, 2);
            if (d.chance(0.2)) randomAutomation(d, src.detune, duration, -600, 600);
            // Unlike oscillators, buffer sources are always started. Half the time the last
            // argument is zero, otherwise it may be slightly negative.
            g->scheduleStart(id, d.real(0, duration), d.chance(0.5) ? 0.0 : d.real(-0.01, 0.05));
            if (d.chance(0.3)) g->scheduleStop(id, d.real(0, duration * 1.2));
            made.push_back(id);
        }
    }

    const std::int64_t processors = d.integer(1, 8);
    for (std::int64_t i = 0; i < processors; ++i) {
        // Picks 0 to 2 give automated gains and 8 and 9 plain ones, so about half of the
        // processors are gains.
        const std::int64_t pick = d.integer(0, 9);
        std::int64_t id;
        if (pick <= 2) {
            id = g->createNode(NodeKind::gain);
            if (d.chance(0.6)) randomAutomation(d, g->param(id, ParamCode::gain), duration, -1, 2);
            // Exactly 0 and exactly 1 are the gains for which GainGraphNode reports silence or
            // copies its input, so both are set on purpose rather than left to a random range.
            if (d.chance(0.3)) automate(g->param(id, ParamCode::gain), AutomationOp::setValue, 0, d.chance(0.5) ? 0.0 : 1.0, 0);
        } else if (pick == 3) {
            id = g->createNode(NodeKind::panner);
            // Goes beyond -1 and 1 so that the clamping of the pan is exercised too.
            randomAutomation(d, g->param(id, ParamCode::pan), duration, -1.5, 1.5);
        } else if (pick == 4) {
            id = g->createNode(NodeKind::biquad);
            g->node<BiquadGraphNode>(id, "test").type = static_cast<BiquadType>(d.integer(0, 7));
            automate(g->param(id, ParamCode::frequency), AutomationOp::setValue, 0, d.real(50, 10000), 0);
            if (d.chance(0.4)) randomAutomation(d, g->param(id, ParamCode::frequency), duration, 50, 10000);
            if (d.chance(0.2)) randomAutomation(d, g->param(id, ParamCode::q), duration, 0.3, 10);
            if (d.chance(0.2)) randomAutomation(d, g->param(id, ParamCode::gain), duration, -12, 12);
        } else if (pick == 5) {
            id = g->createDelay(d.real(0.001, 0.05));
            // The automated time may be negative or longer than the value given to createDelay, so
            // both limits are reached.
            randomAutomation(d, g->param(id, ParamCode::delayTime), duration, -0.01, 0.06);
        } else if (pick == 6) {
            id = g->createNode(NodeKind::compressor);
            if (d.chance(0.5)) randomAutomation(d, g->param(id, ParamCode::threshold), duration, -50, 0);
        } else if (pick == 7) {
            id = g->createNode(NodeKind::convolver);
            g->node<ConvolverGraphNode>(id, "test").normalize = d.chance(0.5);
            // Sometimes long enough for the two engines to split a block between threads.
            const std::int64_t irLength = d.chance(0.2) ? d.integer(8 * 2048, 9 * 2048) : d.integer(1, 5000);
            // One convolver in ten stays without an impulse response. The long responses have
            // 16384 to 18432 frames, more than the longest render, so their tails are always cut
            // off.
            if (!d.chance(0.1)) g->setSourceBuffer(id, randomBuffer(d, d.integer(1, 2), irLength));
        } else {
            // No parameter is touched, so the gain keeps its default of 1 unless a modulation is
            // connected to it below.
            id = g->createNode(NodeKind::gain);
        }
        const std::int64_t inputs = d.integer(1, 3);
        // Inputs are drawn independently, so the same node may be connected more than once. The
        // new id is not in the list yet and cannot pick itself.
        for (std::int64_t k = 0; k < inputs; ++k) g->connect(made[static_cast<std::size_t>(d.integer(0, static_cast<std::int64_t>(made.size()) - 1))], id);
        if (d.chance(0.25)) {
            // Audio-rate modulation from an earlier node.
            const ParamCode codes[] = {ParamCode::gain, ParamCode::pan, ParamCode::frequency, ParamCode::delayTime,
                                       ParamCode::threshold};
            const ParamCode code = codes[d.integer(0, 4)];
            // The drawn code may name a parameter this kind of node lacks. Then nothing is
            // connected, and no draw is spent on a source.
            if (g->nodes().at(id)->audioParam(code))
                g->connect(made[static_cast<std::size_t>(d.integer(0, static_cast<std::int64_t>(made.size()) - 1))], id, code);
        }
        made.push_back(id);
    }
    if (loops) {
        // The cycle is delay to feedback gain and back to the delay. The delay time set next is
        // drawn separately, so it can be close to zero or exceed the value given here.
        const std::int64_t delay = g->createDelay(d.real(0.001, 0.03));
        automate(g->param(delay, ParamCode::delayTime), AutomationOp::setValue, 0, d.real(0, 0.03), 0);
        if (d.chance(0.3)) randomAutomation(d, g->param(delay, ParamCode::delayTime), duration, 0, 0.03);
        const std::int64_t feedback = g->createNode(NodeKind::gain);
        // Keeping the gain within 0.9 either way makes the direct path of the loop die away: after
        // ten rounds at most about 0.35 of the signal is left.
        automate(g->param(feedback, ParamCode::gain), AutomationOp::setValue, 0, d.real(-0.9, 0.9), 0);
        g->connect(made[static_cast<std::size_t>(d.integer(0, static_cast<std::int64_t>(made.size()) - 1))], delay);
        g->connect(delay, feedback);
        g->connect(feedback, delay);
        if (d.chance(0.5)) {
            // A second way back, in parallel with the direct one: the delay then sums its feed,
            // the feedback and the filtered feedback.
            const std::int64_t filter = g->createNode(NodeKind::biquad);
            g->connect(feedback, filter);
            g->connect(filter, delay);
        }
        // Only the delay is offered as an output; the feedback gain and the filter are heard
        // through it alone.
        made.push_back(delay);
    }
    const std::int64_t outs = d.integer(1, 3);
    // Outputs come from the later half of the list, so that longer chains are heard: with 7 nodes,
    // indices 3 to 6. A node may be picked twice, and some nodes may never reach the destination.
    for (std::int64_t k = 0; k < outs; ++k)
        g->connect(made[static_cast<std::size_t>(d.integer(static_cast<std::int64_t>(made.size()) / 2, static_cast<std::int64_t>(made.size()) - 1))], AudioGraph::destinationId);
    return g;
}

// Envelopes: attack ramps, target decays, holds and releases, notes and rests.
void randomEnvelope(Draw& d, AudioParam& p, double duration) {
    // Each pass moves on by at least 1.2 lengths, so the next envelope starts no earlier than the
    // end of the last ramp. With length 0.1 at time 0, the attack ends at 0.01, the hold value
    // falls at 0.1, the release ends at 0.12 and the next envelope starts between 0.12 and 0.2.
    for (double t = d.real(-0.01, duration / 4); t < duration;) {
        const double length = d.real(0.001, duration / 3);
        automate(p, AutomationOp::setValueAtTime, t, 0, 0);
        automate(p, AutomationOp::linearRampToValueAtTime, t + length * 0.1, d.real(0, 1), 0);
        // The decay starts at the very moment the attack ramp ends, so two events share one time.
        // One decay in ten has a time constant of zero.
        automate(p, AutomationOp::setTargetAtTime, t + length * 0.1, d.real(0, 1), d.chance(0.1) ? 0.0 : d.real(0.001, 0.2));
        automate(p, AutomationOp::setValueAtTime, t + length, d.real(0, 1), 0);
        // The target stays at or above 0.001 because an exponential ramp cannot reach zero; the
        // linear ramp after it does the final step to silence.
        if (d.chance(0.5)) automate(p, AutomationOp::exponentialRampToValueAtTime, t + length * 1.1, d.real(0.001, 1), 0);
        automate(p, AutomationOp::linearRampToValueAtTime, t + length * 1.2, 0, 0);
        t += length * d.real(1.2, 2);
    }
}

// What a synth looks like: many voices side by side, each a source and a chain of gains,
// filters, panners and delays, into a few buses. Nodes of one kind at one depth are many,
// as are their channel counts, silences, retirements and parameter paths.
std::unique_ptr<AudioGraph> voicesGraph(std::uint32_t seed) {
    Draw d(seed);
    const double rate = d.chance(0.6) ? 48000.0 : d.real(8000, 96000);
    const std::int64_t length = d.integer(1, 160) * 128 + (d.chance(0.5) ? d.integer(1, 127) : 0);
    auto g = std::make_unique<AudioGraph>(d.integer(1, 2), length, rate);
    const double duration = static_cast<double>(length) / rate;
    std::vector<std::int64_t> buses;
    // The count is drawn once, in the loop's initializer. Buses are made before the voices so that
    // each voice can be connected as soon as it is complete.
    for (std::int64_t b = d.integer(1, 3); b > 0; --b) {
        const std::int64_t bus = g->createNode(d.chance(0.7) ? NodeKind::gain : NodeKind::biquad);
        if (d.chance(0.5)) {
            g->connect(bus, AudioGraph::destinationId);
        } else {
            const std::int64_t comp = g->createNode(NodeKind::compressor);
            g->connect(bus, comp);
            g->connect(comp, AudioGraph::destinationId);
        }
        buses.push_back(bus);
    }
    // At least half of the voice filters are expected to take this type, so that many filters of
    // one type sit side by side while others differ.
    const auto sharedType = static_cast<BiquadType>(d.integer(0, 7));
    std::vector<std::int64_t> all;
    // Needs a non-empty list, which holds because each voice adds its source before any stage
    // calls this.
    auto any = [&] { return all[static_cast<std::size_t>(d.integer(0, static_cast<std::int64_t>(all.size()) - 1))]; };
    for (std::int64_t v = d.integer(1, 48); v > 0; --v) {
        std::int64_t prev;
        if (d.chance(0.8)) {
            prev = g->createNode(NodeKind::oscillator);
            auto& osc = g->node<OscillatorGraphNode>(prev, "test");
            osc.type = static_cast<OscillatorType>(d.integer(0, 3));
            automate(osc.frequency, AutomationOp::setValue, 0, d.real(20, 6000), 0);
            if (d.chance(0.4)) randomAutomation(d, osc.frequency, duration, 20, 8000);
            // Half of the started oscillators begin exactly at zero, so many voices run together
            // from the first block; the others come in over time.
            if (!d.chance(0.05)) g->scheduleStart(prev, d.chance(0.5) ? 0.0 : d.real(-0.01, duration), 0);
            if (d.chance(0.3)) g->scheduleStop(prev, d.real(0, duration * 1.2));
        } else {
            prev = g->createNode(NodeKind::bufferSource);
            g->setSourceBuffer(prev, randomBuffer(d, d.integer(1, d.chance(0.1) ? 4 : 2), d.integer(1, 3000)));
            g->node<BufferSourceGraphNode>(prev, "test").loop = d.chance(0.5);
            g->scheduleStart(prev, d.real(0, duration), 0);
        }
        all.push_back(prev);
        // With zero stages the source goes straight to a bus.
        for (std::int64_t stage = d.integer(0, 4); stage > 0; --stage) {
            const std::int64_t pick = d.integer(0, 5);
            std::int64_t id;
            if (pick <= 1) {
                id = g->createNode(NodeKind::gain);
                AudioParam& gain = g->param(id, ParamCode::gain);
                // The branches nest: half of the gains get an envelope, a quarter random
                // automation, 7.5 % a constant value, and the remaining 17.5 % keep the default.
                if (d.chance(0.5)) randomEnvelope(d, gain, duration);
                else if (d.chance(0.5)) randomAutomation(d, gain, duration, -1, 2);
                else if (d.chance(0.3)) automate(gain, AutomationOp::setValue, 0, d.chance(0.3) ? 0.0 : d.real(-2, 2), 0);
            } else if (pick <= 3) {
                id = g->createNode(NodeKind::biquad);
                g->node<BiquadGraphNode>(id, "test").type = d.chance(0.5) ? sharedType : static_cast<BiquadType>(d.integer(0, 7));
                automate(g->param(id, ParamCode::frequency), AutomationOp::setValue, 0, d.real(30, 12000), 0);
                automate(g->param(id, ParamCode::q), AutomationOp::setValue, 0, d.real(0.1, 12), 0);
                if (d.chance(0.3)) automate(g->param(id, ParamCode::gain), AutomationOp::setValue, 0, d.real(-12, 12), 0);
                if (d.chance(0.2)) randomAutomation(d, g->param(id, ParamCode::frequency), duration, 50, 10000);
                if (d.chance(0.1)) randomAutomation(d, g->param(id, ParamCode::detune), duration, -1200, 1200);
            } else if (pick == 4) {
                id = g->createNode(NodeKind::panner);
                automate(g->param(id, ParamCode::pan), AutomationOp::setValue, 0, d.real(-1.2, 1.2), 0);
                if (d.chance(0.3)) randomAutomation(d, g->param(id, ParamCode::pan), duration, -1.5, 1.5);
            } else {
                id = g->createDelay(d.real(0.001, 0.05));
                randomAutomation(d, g->param(id, ParamCode::delayTime), duration, -0.01, 0.06);
            }
            g->connect(prev, id);
            // The new id is not in the list yet, so this adds only earlier nodes, perhaps from
            // another voice or the previous stage again, and no cycle can form.
            if (d.chance(0.05)) g->connect(any(), id);
            if (d.chance(0.08)) {
                const ParamCode codes[] = {ParamCode::gain, ParamCode::pan, ParamCode::frequency, ParamCode::q};
                const ParamCode code = codes[d.integer(0, 3)];
                if (g->nodes().at(id)->audioParam(code)) g->connect(any(), id, code);
            }
            prev = id;
            all.push_back(id);
        }
        g->connect(prev, buses[static_cast<std::size_t>(d.integer(0, static_cast<std::int64_t>(buses.size()) - 1))]);
    }
    return g;
}

using GraphMaker = std::function<std::unique_ptr<AudioGraph>(std::uint32_t)>;

// Returns whether the render was audible, so that the generator cannot drift into silence.
bool expectSameRenderOf(std::uint32_t seed, const GraphMaker& make) {
    // Each renderer gets a graph of its own because rendering changes the nodes, for instance a
    // source's isExhausted. This needs a maker that depends on nothing but the seed.
    auto real = make(seed);
    auto naive = make(seed);
    const auto a = real->render();
    const auto b = test::renderNaively(*naive);
    // ASSERT_EQ cannot be used in a function that returns a value, so a size mismatch is only
    // recorded, and the minimum of the sizes below keeps the indexing in range.
    EXPECT_EQ(a.size(), b.size());
    bool audible = false;
    for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c) {
        EXPECT_EQ(a[c].size(), b[c].size());
        for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i) {
            // Updated before the comparison, so a frame that differs still counts as audible.
            audible = audible || a[c][i] != 0;
            // An exact comparison with no tolerance; a NaN fails even if both renderers give one.
            if (a[c][i] != b[c][i]) {
                ADD_FAILURE() << "seed " << seed << " channel " << c << " frame " << i << ": " << a[c][i]
                              << " != " << b[c][i];
                // Stops at the first difference, so that a seed reports one sample and not
                // thousands.
                return audible;
            }
        }
    }
    return audible;
}

bool expectSameRender(std::uint32_t seed, bool loops) {
    return expectSameRenderOf(seed, [loops](std::uint32_t s) { return randomGraph(s, loops); });
}

TEST(GraphDifferential, RandomAcyclicGraphsRenderAsTheNaiveRenderer) {
    int audible = 0;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) audible += expectSameRender(seed, false);
    // Guards against a hollow pass, since silent graphs would agree trivially: at least 201 of the
    // 300 seeds must give a nonzero sample.
    EXPECT_GT(audible, 200);
}

TEST(GraphDifferential, ManyVoicesRenderAsTheNaiveRenderer) {
    int audible = 0;
    for (std::uint32_t seed = 2001; seed <= 2120; ++seed) audible += expectSameRenderOf(seed, voicesGraph);
    EXPECT_GT(audible, 100);
}

TEST(GraphDifferential, DelayLoopsRenderAsTheNaiveRenderer) {
    int audible = 0;
    for (std::uint32_t seed = 1001; seed <= 1100; ++seed) audible += expectSameRender(seed, true);
    // The bound is lower in proportion than for the voices: 67 of 100 seeds here, against 101 of
    // 120 there.
    EXPECT_GT(audible, 66);
}

} // namespace
} // namespace velbo
