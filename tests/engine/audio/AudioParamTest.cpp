/*
 * Checks how a parameter's time-ordered events and its modulation turn into values. An AudioParam
 * collects the events and makes a ParamEvaluator, which answers for a single time, fills a block
 * of frames, or hands out a recurrence that is rendered beside others. The single-time answers are
 * checked against hand-worked curves and then serve as the reference for the blocks, which in turn
 * are the reference for the lanes. The last tests cover blockConstant, which gives a value only
 * when one value holds for the whole quantum.
 */
#include "engine/audio/AudioParam.hpp"
#include "engine/audio/GraphNode.hpp"
#include "engine/audio/ParamEvaluator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace velbo {
namespace {

using Kind = AutomationEvent::Kind;

// def is the value in force before the first event. Events sharing a time keep the order of the
// list, because insert puts a new one after those already there.
AudioParam withEvents(double def, std::initializer_list<AutomationEvent> events) {
    AudioParam p(def);
    for (const auto& e : events) p.insert(e);
    return p;
}

TEST(AudioParam, InsertsAfterEventsAtOrBeforeItsTime) {
    AudioParam p(0);
    p.insert({Kind::setValue, 1, 10});
    p.insert({Kind::setValue, 2, 20});
    p.insert({Kind::setValue, 1, 11}); // same time: after the existing one
    p.insert({Kind::setValue, 0.5, 5}); // earliest: first
    p.insert({Kind::setValue, 2, 21});  // equal to the last: last
    std::vector<double> values;
    for (const auto& e : p.events()) values.push_back(e.value);
    EXPECT_EQ(values, (std::vector<double>{5, 10, 11, 20, 21}));
}

// One set at or before time 0 covers the whole timeline from 0 on, so it counts as constant. A set
// at 0.5 does not, since the default holds until then, and neither does a target at 0, which
// approaches its value gradually.
TEST(AudioParam, StaticOnlyWithoutEventsOrWithOneSetValueAtTheStart) {
    struct Case {
        std::vector<AutomationEvent> events;
        bool modulated, constant;
    };
    const Case cases[] = {
        {{}, false, true},
        {{{Kind::setValue, 0, 3}}, false, true},
        {{{Kind::setValue, -1, 3}}, false, true},
        {{{Kind::setValue, 0.5, 3}}, false, false},
        {{{Kind::setTarget, 0, 3, 0.1}}, false, false},
        {{{Kind::setValue, 0, 3}, {Kind::setValue, 1, 4}}, false, false},
        {{}, true, false},
    };
    for (const Case& c : cases) {
        AudioParam p(1);
        for (const auto& e : c.events) p.insert(e);
        p.hasModulators = c.modulated;
        EXPECT_EQ(p.isEffectivelyConstant(), c.constant);
        ParamEvaluator e = p.makeEvaluator();
        EXPECT_EQ(e.isStaticConstant, c.constant);
        // Only a modulated evaluator points back at its parameter, so that parameter must stay
        // alive and in place while the evaluator is used.
        EXPECT_EQ(e.owner, c.modulated ? &p : nullptr);
        // staticValue is filled in even when the curve is not constant: a lone set to 3 at 0.5
        // gives 3 here although the value at 0 is 1. Check isStaticConstant before relying on it.
        EXPECT_EQ(e.staticValue, c.events.empty() ? 1.0 : c.events[0].value);
    }
}

TEST(AudioParam, AutomationOpsInsertTheirEvents) {
    AudioParam p(0.7);
    // The arguments after the operation are time, value and time constant, so this asks for value
    // 2 at time 5, and the event still lands at 0.
    automate(p, AutomationOp::setValue, 5, 2, 9); // time ignored
    EXPECT_EQ(p.events().back().time, 0);
    AudioParam ramp(0.7);
    // A ramp needs a point to start from. With no events yet, the default 0.7 is inserted as a set
    // at 0, ahead of the ramp to 0 at time 1.
    automate(ramp, AutomationOp::linearRampToValueAtTime, 1, 0, 0);
    ASSERT_EQ(ramp.events().size(), 2u); // seeded with the default at 0
    EXPECT_EQ(ramp.events()[0].kind, Kind::setValue);
    EXPECT_EQ(ramp.events()[0].value, 0.7);
    EXPECT_EQ(ramp.events()[1].kind, Kind::linearRamp);
    automate(ramp, AutomationOp::exponentialRampToValueAtTime, 2, 1, 0);
    EXPECT_EQ(ramp.events().size(), 3u); // no second seed
    automate(ramp, AutomationOp::setTargetAtTime, 3, 0.5, 0.25);
    EXPECT_EQ(ramp.events().back().timeConstant, 0.25);
}

TEST(ParamEvaluator, ComputesTheCurvesOfEveryEventKind) {
    struct Case {
        const char* name;
        AudioParam param;
        std::vector<std::pair<double, double>> samples; // time, value
    };
    AudioParam seededRamp(1);
    automate(seededRamp, AutomationOp::linearRampToValueAtTime, 1, 0, 0);
    const double e1 = std::exp(-1.0);
    std::vector<Case> cases;
    cases.push_back({"no events", AudioParam(3), {{-1, 3}, {0, 3}, {100, 3}}});
    cases.push_back({"set later", withEvents(3, {{Kind::setValue, 0.5, 7}}), {{0.49, 3}, {0.5, 7}, {9, 7}}});
    // The event inserted last wins from the shared time on, so 5 is never seen at time 1.
    cases.push_back({"two sets at one time", withEvents(0, {{Kind::setValue, 1, 5}, {Kind::setValue, 1, 6}}), {{1, 6}, {2, 6}}});
    cases.push_back({"linear ramp", std::move(seededRamp), {{0, 1}, {0.5, 0.5}, {1, 0}, {5, 0}}});
    // Inserted directly, without automate, so no starting point is seeded: the default 2 holds
    // until time 1 and then jumps to 4.
    cases.push_back({"ramp first", withEvents(2, {{Kind::linearRamp, 1, 4}}), {{0.5, 2}, {1, 4}}});
    // An exponential ramp multiplies its start value, which cannot lead away from 0 or across it.
    // The start value therefore holds until the ramp's end time, where the end value takes over.
    cases.push_back({"exponential from 0 holds", withEvents(0, {{Kind::setValue, 0, 0}, {Kind::exponentialRamp, 1, 5}}),
                     {{0.5, 0}, {0.999, 0}, {1, 5}}});
    cases.push_back({"exponential across zero holds", withEvents(0, {{Kind::setValue, 0, 1}, {Kind::exponentialRamp, 1, -1}}),
                     {{0.5, 1}, {1, -1}}});
    // The curve is start * (end / start)^f with f the elapsed fraction. With end 0 the base is 0,
    // so f = 0 gives 1 and any later frame gives 0 at once.
    cases.push_back({"exponential to 0", withEvents(0, {{Kind::setValue, 0, 1}, {Kind::exponentialRamp, 1, 0}}),
                     {{0, 1}, {0.25, 0}, {0.999, 0}, {1, 0}}});
    // 1 * (4 / 1)^(t / 2): at time 1 this is 4^0.5 = 2, at 0.5 it is 4^0.25 = sqrt(2).
    cases.push_back({"exponential", withEvents(0, {{Kind::setValue, 0, 1}, {Kind::exponentialRamp, 2, 4}}),
                     {{1, 2}, {0.5, std::sqrt(2.0)}}});
    // A target decays as target + (start - target) * exp(-(t - t0) / timeConstant). At 1.5 that is
    // 0 + (1 - 0) * exp(-0.5 / 0.5) = exp(-1).
    cases.push_back({"target", withEvents(1, {{Kind::setTarget, 1, 0, 0.5}}), {{1, 1}, {1.5, e1}}});
    cases.push_back({"target with no time constant jumps", withEvents(1, {{Kind::setTarget, 1, 4, 0}}), {{0.99, 1}, {1, 4}}});
    // The ramp runs from 2 at time 1 to 0 at time 2, so 1.5 gives 1. Had the decay been followed
    // instead, it would give 2 * exp(-1), about 0.74.
    cases.push_back({"ramp after a target starts from the value before it",
                     withEvents(1, {{Kind::setValue, 0, 2}, {Kind::setTarget, 1, 0, 0.5}, {Kind::linearRamp, 2, 0}}),
                     {{1, 2}, {1.5, 1}}});
    cases.push_back({"set after a target", withEvents(1, {{Kind::setTarget, 0, 0, 1}, {Kind::setValue, 1, 5}}),
                     {{0.5, std::exp(-0.5)}, {1, 5}}});
    for (Case& c : cases) {
        ParamEvaluator e = c.param.makeEvaluator();
        for (auto [t, v] : c.samples) EXPECT_NEAR(e.computedValue(t), v, 1e-12) << c.name << " at " << t;
    }
}

TEST(ParamEvaluator, ValueJustBeforeFollowsChainsOfTargets) {
    AudioParam p(1);
    p.insert({Kind::setTarget, 0, 0, 1});
    p.insert({Kind::setTarget, 1, 2, 1});
    p.insert({Kind::setValue, 2, 9});
    ParamEvaluator e = p.makeEvaluator();
    EXPECT_EQ(e.valueJustBefore(0), 1);
    const double at1 = std::exp(-1.0);
    EXPECT_NEAR(e.valueJustBefore(1), at1, 1e-15);
    EXPECT_NEAR(e.valueJustBefore(2), 2 + (at1 - 2) * std::exp(-1.0), 1e-15);
}

TEST(ParamEvaluator, CursorDoesNotChangeResults) {
    AudioParam p(0);
    // Sets and ramps alternate every 0.1 s, so the curve rises or falls in one gap and holds in
    // the next. The 600 times reach about 5.45 s, past the last event at 4.9 s.
    for (int i = 0; i < 50; ++i) p.insert({i % 2 ? Kind::linearRamp : Kind::setValue, i * 0.1, double(i % 7)});
    ParamEvaluator forward = p.makeEvaluator();
    std::vector<double> times;
    for (int i = 0; i < 600; ++i) times.push_back(i * 0.0091);
    std::vector<double> expected;
    for (double t : times) expected.push_back(forward.computedValue(t));
    ParamEvaluator backward = p.makeEvaluator();
    // Asked from last to first, each answer must equal the forward one exactly, so the evaluator's
    // remembered position may save searching but must never affect a value. The
    // test-then-decrement form visits index 0 without wrapping the unsigned counter.
    for (std::size_t i = times.size(); i-- > 0;) EXPECT_EQ(backward.computedValue(times[i]), expected[i]) << times[i];
}

// The block paths must agree with evaluating the curve frame by frame.
TEST(ParamEvaluator, RenderedBlocksMatchFrameByFrameValues) {
    const double rate = 48000;
    // Twelve quanta of 128 frames span 0.032 s, so these events fall inside the rendered range,
    // many in mid-block. In the last setup the ramp ends at frame 480 and the set comes at frame
    // 504, both in the quantum from 384 to 511, so one block has to cross three segments.
    std::vector<std::function<void(AudioParam&)>> setups = {
        [](AudioParam&) {},
        [](AudioParam& p) { p.insert({Kind::setValue, 0.001, 2}); },
        [](AudioParam& p) { p.insert({Kind::setValue, 0, 1}); p.insert({Kind::linearRamp, 0.02, -3}); },
        [](AudioParam& p) { p.insert({Kind::setValue, 0, 0.5}); p.insert({Kind::exponentialRamp, 0.02, 8}); },
        [](AudioParam& p) { p.insert({Kind::setValue, 0, -0.5}); p.insert({Kind::exponentialRamp, 0.02, -8}); },
        [](AudioParam& p) { p.insert({Kind::setTarget, 0.003, 4, 0.004}); },
        [](AudioParam& p) { p.insert({Kind::setTarget, 0.003, 4, 0.004}); p.insert({Kind::exponentialRamp, 0.015, 0.1}); },
        [](AudioParam& p) { p.insert({Kind::linearRamp, 0.01, 4}); p.insert({Kind::setValue, 0.0105, 1}); },
    };
    for (std::size_t i = 0; i < setups.size(); ++i) {
        AudioParam p(1);
        setups[i](p);
        ParamEvaluator block = p.makeEvaluator();
        // A separate evaluator, so that the frame-by-frame queries do not move the position the
        // block path works from.
        ParamEvaluator frames = p.makeEvaluator();
        for (std::int64_t q = 0; q < 12; ++q) {
            float out[128];
            const double t0 = static_cast<double>(q * 128) / rate;
            block.render(t0, 128, rate, out);
            for (int k = 0; k < 128; ++k) {
                const double expected = frames.computedValue(t0 + (1.0 / rate) * k);
                // The output is float while the reference is double, so the tolerance grows with
                // the value: 8e-5 near 8, but never below 1e-5 for small values.
                EXPECT_NEAR(out[k], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "setup " << i << " quantum " << q << " frame " << k;
            }
        }
    }
}

// Curves side by side in lanes must be exactly the curves rendered one by one: linear
// ramps up and down, exponential ramps of either sign and target decays, mixed in one
// run, for several lane and frame counts.
TEST(ParamEvaluator, RecurrencesInLanesRenderAsOneAtATime) {
    const double rate = 48000;
    std::vector<std::function<void(AudioParam&)>> setups = {
        [](AudioParam& p) { p.insert({Kind::setValue, 0, 1}); p.insert({Kind::linearRamp, 0.05, -3}); },
        [](AudioParam& p) { p.insert({Kind::setValue, 0, -1}); p.insert({Kind::linearRamp, 0.02, 0}); },
        [](AudioParam& p) { p.insert({Kind::setValue, 0, 0.5}); p.insert({Kind::exponentialRamp, 0.05, 8}); },
        [](AudioParam& p) { p.insert({Kind::setValue, 0, -0.5}); p.insert({Kind::exponentialRamp, 0.05, -0.01}); },
        [](AudioParam& p) { p.insert({Kind::setTarget, 0, 4, 0.004}); },
        [](AudioParam& p) { p.insert({Kind::setValue, 0, 2}); p.insert({Kind::setTarget, 0.001, -1, 0.03}); p.insert({Kind::setValue, 0.5, 1}); },
    };
    // Lanes take the six setups in turn: two lanes hold linear ramps only, while eight or more mix
    // all the curve kinds in one run.
    const std::size_t laneCounts[] = {2, 8, 9, 21};
    const std::int64_t frameCounts[] = {1, 44, 128};
    for (std::size_t lanes : laneCounts)
        for (std::int64_t frames : frameCounts)
            for (std::int64_t q = 1; q <= 4; ++q) {
                // The blocks start at frames 129, 257, 385 and 513 and end by frame 640. The
                // latest starting event is at frame 48 and the earliest ending one at frame 960,
                // so each block lies within a single segment. Quantum 0 would contain frame 48 and
                // break that.
                const double t0 = static_cast<double>(q * 128 + 1) / rate;
                std::vector<AudioParam> params;
                for (std::size_t l = 0; l < lanes; ++l) {
                    params.emplace_back(1.0);
                    setups[l % setups.size()](params.back());
                }
                // One slot more than the longest block, filled with -7, so a write past the
                // requested frames by just one of the two renderers shows up as a difference.
                std::vector<std::vector<float>> sideBySide(lanes, std::vector<float>(129, -7.0f)), alone = sideBySide;
                std::vector<ParamEvaluator::RecurrenceLane> group;
                // Evaluators are made only once params has stopped growing, because growth can
                // move the parameters in memory.
                for (std::size_t l = 0; l < lanes; ++l) {
                    ParamEvaluator forLanes = params[l].makeEvaluator(), byItself = params[l].makeEvaluator();
                    const ParamEvaluator::Curve c = forLanes.curve(t0, frames, rate);
                    // Asserted rather than expected, because the next step uses the recurrence,
                    // which is only meaningful for this kind of curve.
                    ASSERT_EQ(c.kind, ParamEvaluator::Curve::Kind::recurrence) << "setup " << l % setups.size();
                    group.push_back({c.recurrence, sideBySide[l].data()});
                    byItself.render(t0, frames, rate, alone[l].data());
                }
                ParamEvaluator::renderLanes(group.data(), group.size(), frames);
                // Comparing bits is stricter than comparing floats: 0.0 and -0.0 would count as
                // different. The loop covers all 129 slots, including those after the last
                // rendered frame.
                for (std::size_t l = 0; l < lanes; ++l)
                    for (std::size_t k = 0; k < 129; ++k)
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(sideBySide[l][k]), std::bit_cast<std::uint32_t>(alone[l][k]))
                            << lanes << " lanes, " << frames << " frames, quantum " << q << ", lane " << l << ", frame " << k;
            }
}

TEST(ParamEvaluator, RenderSwitchesSegmentsAtTheFirstFrameAtOrAfterAnEvent) {
    AudioParam p(1);
    p.insert({Kind::setValue, 10.0 / 1000, 5}); // frame 10 at 1000 Hz
    ParamEvaluator e = p.makeEvaluator();
    float out[16];
    e.render(0, 16, 1000, out);
    // Frame 10 falls on the event's own time and must already be 5. If rounding placed it a hair
    // before the event, it would still read 1.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], k < 10 ? 1.0f : 5.0f) << k;
}

TEST(ParamEvaluator, ModulationAddsTheWholeBlockAtARateAndItsFirstFrameAtKRate) {
    AudioParam p(2);
    p.hasModulators = true;
    p.modulationBuffer.assign(128, 0.0f);
    // Added to the base value 2, the buffer's 1, 2, 3, 4 give 3, 4, 5, 6. The k-rate value uses
    // the first frame alone, 2 + 1 = 3.
    for (int i = 0; i < 4; ++i) p.modulationBuffer[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    p.modulationCount = 4;
    ParamEvaluator e = p.makeEvaluator();
    EXPECT_FALSE(e.isStaticConstant);
    float out[4];
    e.render(0, 4, 48000, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(e.kRateValue(0), 3);
    // The evaluator made earlier sees this change, so it reads the modulation count from the
    // parameter when it renders.
    p.modulationCount = 3; // fewer frames than asked: nothing added
    e.render(0, 4, 48000, out);
    EXPECT_EQ(out[3], 2.0f);
}

TEST(AudioParam, AddModulationAveragesChannels) {
    // Channels are stored as planes of 128 floats, so channel c starts at index c * 128.
    std::vector<float> planes(3 * 128);
    planes[0] = 3;
    planes[128] = 6;
    planes[256] = 9;
    for (auto [channels, expected] : {std::pair{1, 3.0f}, {2, 4.5f}, {3, 3 * (1.0f / 3) + 6 * (1.0f / 3) + 9 * (1.0f / 3)}}) {
        AudioParam p(0);
        p.modulationBuffer.assign(128, 1.0f);
        // The mean of the channels is added to what the buffer already holds: with two channels, 1
        // + (3 + 6) / 2 = 5.5.
        p.addModulation(planes.data(), 128, channels, 1);
        EXPECT_FLOAT_EQ(p.modulationBuffer[0], 1 + expected) << channels;
        EXPECT_EQ(p.modulationBuffer[1], 1.0f); // only count frames
    }
}

// The test remembers the span of its last constant answer: asked in any order, about
// quanta of any length, often ending right on an event, one evaluator must answer as a
// fresh one does.
TEST(BlockConstant, AnswersDoNotDependOnEarlierQuestions) {
    const double rate = 1024; // event times below fall on whole frames
    AudioParam p(1);
    const Kind kinds[] = {Kind::setValue, Kind::setValue, Kind::linearRamp, Kind::setTarget, Kind::setValue};
    std::vector<std::int64_t> eventFrames;
    for (int i = 0; i < 40; ++i) {
        const std::int64_t frame = 50 + 37 * i + (i % 3 == 0 ? 0 : 11);
        eventFrames.push_back(frame);
        // Every fourth event has a time constant of 0, so some targets jump at once while the
        // others curve.
        p.insert({kinds[i % 5], static_cast<double>(frame) / rate, double(i % 6), i % 4 ? 0.02 : 0.0});
    }
    p.insert({Kind::setValue, 600 / rate, 9}); // two events at one time
    ParamEvaluator reused = p.makeEvaluator();
    std::mt19937 rng(5);
    for (int i = 0; i < 5000; ++i) {
        // Starts run from -100 to 1599 and the last event is at frame 1493, so questions also fall
        // before time 0 and after all events. The cast to a signed type has to come before the
        // subtraction, or small draws would wrap.
        std::int64_t start = static_cast<std::int64_t>(rng() % 1700) - 100;
        std::int64_t count = 1 + static_cast<std::int64_t>(rng() % 128);
        if (rng() % 2) { // end on an event, or just before it
            const std::int64_t event = eventFrames[rng() % eventFrames.size()] - static_cast<std::int64_t>(rng() % 2);
            // The last frame of the range is start + count - 1, which this makes equal to the
            // chosen event frame or the one before it.
            start = event - count + 1;
        }
        // A new evaluator has no remembered span, so its answer is the reference for the reused
        // one.
        ParamEvaluator fresh = p.makeEvaluator();
        const auto expected = blockConstant(fresh, start, count, rate);
        ASSERT_EQ(blockConstant(reused, start, count, rate), expected) << "frames " << start << " + " << count;
    }
}

TEST(BlockConstant, DecidesOncePerQuantum) {
    struct Case {
        const char* name;
        std::vector<AutomationEvent> events;
        std::int64_t startFrame;
        std::optional<double> expected;
    };
    const double r = 1000; // a quantum of 128 frames is 0.128 s
    // Starting at frame 128, the quantum runs from 0.128 s up to 0.256 s. A set at 0.2 therefore
    // falls inside and leaves no single value, while one at 0.3 leaves 5 in force throughout. A
    // target without a time constant at exactly 0.128 already applies to the first frame.
    const Case cases[] = {
        {"no events", {}, 0, 1.0},
        {"first event after the quantum", {{Kind::setValue, 0.2, 5}}, 0, 1.0},
        {"first event inside the quantum", {{Kind::setValue, 0.1, 5}}, 0, std::nullopt},
        {"after the last set", {{Kind::setValue, 0.1, 5}}, 128, 5.0},
        {"before a ramp", {{Kind::setValue, 0.1, 5}, {Kind::linearRamp, 2, 0}}, 128, std::nullopt},
        {"after the ramp", {{Kind::setValue, 0.1, 5}, {Kind::linearRamp, 0.12, 0}}, 128, 0.0},
        {"target with no time constant", {{Kind::setTarget, 0.128, 7, 0}}, 128, 7.0},
        {"target curve", {{Kind::setTarget, 0.128, 7, 0.1}}, 128, std::nullopt},
        {"next set inside", {{Kind::setValue, 0, 5}, {Kind::setValue, 0.2, 6}}, 128, std::nullopt},
        {"next set later", {{Kind::setValue, 0, 5}, {Kind::setValue, 0.3, 6}}, 128, 5.0},
    };
    for (const Case& c : cases) {
        AudioParam p(1);
        for (const auto& e : c.events) p.insert(e);
        ParamEvaluator e = p.makeEvaluator();
        EXPECT_EQ(blockConstant(e, c.startFrame, 128, r), c.expected) << c.name;
    }
    // The same parameter without modulators gives 1, as in the first case. Modulation can differ
    // from frame to frame, so no constant may be reported even without events.
    AudioParam modulated(1);
    modulated.hasModulators = true;
    ParamEvaluator m = modulated.makeEvaluator();
    EXPECT_EQ(blockConstant(m, 0, 128, r), std::nullopt);
}

} // namespace
} // namespace velbo
