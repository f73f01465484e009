// Filters, dynamics, convolution and delay lines.
#include "engine/audio/AudioGraphError.hpp"
#include "engine/audio/Biquad.hpp"
#include "engine/audio/BiquadGraphNode.hpp"
#include "engine/audio/CompressorGraphNode.hpp"
#include "engine/audio/ConvolverNode.hpp"
#include "engine/audio/DelayGraphNode.hpp"
#include "engine/audio/DynamicsCompressorNode.hpp"
#include "engine/audio/HelperThread.hpp"
#include "engine/audio/ParamEvaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <tuple>

namespace velbo {
namespace {

using Kind = AutomationEvent::Kind;

// Maps the raw 32-bit output of the generator to -1..1 by dividing by 2^32. The standard fixes the
// mt19937 sequence but not the algorithms of its distributions, so avoiding them gives the same
// samples for a seed with each standard library.
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<float> v(n);
    for (float& x : v) x = static_cast<float>(static_cast<double>(rng()) / 4294967296.0 * 2 - 1);
    return v;
}

TEST(Biquad, CoefficientsFollowTheCookbookWithQInDecibelsForPasses) {
    // For 350 Hz at 48 kHz w0 is about 0.0458. A Q of 1 dB becomes the factor 10^(1/20), about
    // 1.122, so alpha is about 0.0204 and a2 about 0.96. The expected values are divided by 1 +
    // alpha because the coefficients are stored normalised, with a leading 1 in the denominator.
    const double w0 = 350 * 6.283185307179586 / 48000;
    const double alpha = std::sin(w0) / (2 * std::pow(10.0, 1.0 / 20));
    const BiquadCoefficients lp = Biquad::coefficients(BiquadType::lowpass, 350, 1, 0, 48000);
    EXPECT_DOUBLE_EQ(lp.a2, (1 - alpha) / (1 + alpha));
    EXPECT_DOUBLE_EQ(lp.b1, (1 - std::cos(w0)) / (1 + alpha));
    // Unity gain at DC for the low-pass, at Nyquist for the high-pass, and b = a for a flat peak.
    EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (1 + lp.a1 + lp.a2), 1, 1e-12);
    // Nyquist is z = -1, where the middle taps change sign; DC is z = 1, where the taps simply add
    // up. The shelf checks below use the same two sums.
    const BiquadCoefficients hp = Biquad::coefficients(BiquadType::highpass, 1000, 3, 0, 48000);
    EXPECT_NEAR((hp.b0 - hp.b1 + hp.b2) / (1 - hp.a1 + hp.a2), 1, 1e-12);
    const BiquadCoefficients flat = Biquad::coefficients(BiquadType::peaking, 1000, 2, 0, 48000);
    EXPECT_DOUBLE_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b0, 1);
    EXPECT_EQ(flat.b2, flat.a2);
    // Shelves: +6 dB below (low shelf) or above (high shelf) the corner.
    const BiquadCoefficients ls = Biquad::coefficients(BiquadType::lowshelf, 1000, 1, 6, 48000);
    EXPECT_NEAR(20 * std::log10((ls.b0 + ls.b1 + ls.b2) / (1 + ls.a1 + ls.a2)), 6, 1e-9);
    const BiquadCoefficients hs = Biquad::coefficients(BiquadType::highshelf, 1000, 1, 6, 48000);
    EXPECT_NEAR(20 * std::log10((hs.b0 - hs.b1 + hs.b2) / (1 - hs.a1 + hs.a2)), 6, 1e-9);
    // Frequencies are clamped into [1e-6, 0.49995 rate].
    EXPECT_EQ(Biquad::clampFrequency(30000, 48000), 48000 * 0.5 * 0.9999);
    EXPECT_EQ(Biquad::clampFrequency(0, 48000), 1e-6);
    // coefficients() applies the clamp itself, so a caller may pass 0 Hz and gets the same filter
    // as for 1e-6 Hz.
    EXPECT_EQ(Biquad::coefficients(BiquadType::notch, 0, 1, 0, 48000), Biquad::coefficients(BiquadType::notch, 1e-6, 1, 0, 48000));
}

// Lanes side by side must be exactly channels one at a time: for lane counts around the
// vector widths and frame counts that leave remainders, with silent lanes among them.
TEST(Biquad, LanesFilterAsOneChannelAtATime) {
    const std::size_t laneCounts[] = {1, 2, 7, 8, 9, 16, 17, 40};
    const std::int64_t frameCounts[] = {1, 7, 44, 128};
    for (std::size_t lanes : laneCounts)
        for (std::int64_t frames : frameCounts) {
            std::vector<BiquadCoefficients> coeffs;
            std::vector<BiquadState> laneStates, alone;
            // One element more than the longest run of 128 frames, filled with -7, so that a write
            // past the requested count can be seen even at full length.
            std::vector<std::vector<float>> inputs, outputs(lanes, std::vector<float>(129, -7.0f));
            std::vector<BiquadLane> group;
            for (std::size_t l = 0; l < lanes; ++l) {
                // Neighbouring lanes get different types, frequencies and Qs, so mixing up the
                // coefficients of two lanes changes the result.
                coeffs.push_back(Biquad::coefficients(static_cast<BiquadType>(l % 8), 200.0 + 150.0 * static_cast<double>(l),
                                                      0.5 + 0.25 * static_cast<double>(l % 5), 3, 48000));
                // Starting from random history instead of zeros also tests that filterLanes loads
                // the state of each lane before the first frame.
                const auto start = noise(4, static_cast<std::uint32_t>(l + 100));
                laneStates.push_back({start[0], start[1], start[2], start[3]});
                inputs.push_back(noise(128, static_cast<std::uint32_t>(l + 200)));
            }
            // Copied before filterLanes runs, since that call advances laneStates in place and the
            // reference must start from the same history.
            alone = laneStates;
            // The pointers are taken in a second loop, after the vectors have their final size: a
            // later push_back could move the elements and leave them dangling. Lanes 3, 8, 13 and
            // so on get a null input, which stands for silence.
            for (std::size_t l = 0; l < lanes; ++l)
                group.push_back({&coeffs[l], &laneStates[l], l % 5 == 3 ? nullptr : inputs[l].data(), outputs[l].data()});
            Biquad::filterLanes(group.data(), group.size(), frames);
            for (std::size_t l = 0; l < lanes; ++l) {
                for (std::int64_t i = 0; i < frames; ++i) {
                    const double x = l % 5 == 3 ? 0.0 : inputs[l][static_cast<std::size_t>(i)];
                    // step() computes the reference in double and the result is narrowed once, at
                    // the output. The comparison is exact, so a vector path that rounds at another
                    // point fails.
                    const auto expected = static_cast<float>(Biquad::step(coeffs[l], alone[l], x));
                    ASSERT_EQ(outputs[l][static_cast<std::size_t>(i)], expected) << lanes << " lanes, " << frames << " frames, lane " << l << " frame " << i;
                }
                EXPECT_EQ(outputs[l][static_cast<std::size_t>(frames)], -7.0f); // nothing past count
                // The history left behind must match too, because the next block continues from
                // it.
                EXPECT_EQ(laneStates[l].y1, alone[l].y1);
                EXPECT_EQ(laneStates[l].x2, alone[l].x2);
            }
        }
}

TEST(BiquadGraphNode, PeakingAtZeroGainPassesTheInput) {
    BiquadGraphNode f(1);
    f.type = BiquadType::peaking;
    // The evaluators are passed to processBlock in this order: frequency, Q, gain, detune.
    ParamEvaluator e[4] = {f.frequency.makeEvaluator(), f.q.makeEvaluator(), f.gainParam.makeEvaluator(), f.detune.makeEvaluator()};
    const std::vector<float> in = noise(128, 1);
    std::vector<float> out(128);
    f.processBlock(in.data(), 128, 1, false, out.data(), 128, 128, 0, 48000, e[0], e[1], e[2], e[3]);
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(out[static_cast<std::size_t>(i)], in[static_cast<std::size_t>(i)], 1e-6);
}

TEST(BiquadGraphNode, RingsOnSilenceUntilSettledThenIsSilent) {
    BiquadGraphNode f(1);
    // A Q of 20 dB makes the filter resonate, so that its tail lasts for several quanta.
    automate(f.q, AutomationOp::setValue, 0, 20, 0);
    ParamEvaluator e[4] = {f.frequency.makeEvaluator(), f.q.makeEvaluator(), f.gainParam.makeEvaluator(), f.detune.makeEvaluator()};
    const std::vector<float> in = noise(128, 2);
    std::vector<float> out(128);
    EXPECT_FALSE(f.processBlock(in.data(), 128, 1, false, out.data(), 128, 128, 0, 48000, e[0], e[1], e[2], e[3]));
    int quanta = 0;
    // processBlock returns true once its output is silent. Each turn passes no input and moves the
    // start on by one quantum, 128, then 256 and so on. The limit of 2000 quanta ends the loop if
    // the filter does not settle.
    while (!f.processBlock(nullptr, 128, 1, true, out.data(), 128, 128, 128 * (quanta + 1), 48000, e[0], e[1], e[2], e[3])) {
        EXPECT_NE(out[0], 0.0f);
        ASSERT_LT(++quanta, 2000);
    }
    EXPECT_GT(quanta, 5);
    EXPECT_TRUE(f.isSettled());
    // A wider input resets every channel's history.
    f.processBlock(in.data(), 128, 1, false, out.data(), 128, 128, 0, 48000, e[0], e[1], e[2], e[3]);
    std::vector<float> stereo(256, 0.0f), out2(256);
    EXPECT_FALSE(f.isSettled());
    // Renders a single frame of stereo silence. With the history reset it is exactly 0, whereas
    // ringing kept from the mono noise before it would show in the left channel.
    f.processBlock(stereo.data(), 128, 2, false, out2.data(), 128, 1, 0, 48000, e[0], e[1], e[2], e[3]);
    EXPECT_EQ(f.stateChannels, 2);
    EXPECT_EQ(out2[0], 0.0f);
}

TEST(BiquadGraphNode, FrequencyRampEqualsPerSampleCoefficients) {
    BiquadGraphNode f(1);
    f.type = BiquadType::bandpass;
    f.frequency.insert({Kind::setValue, 0, 200});
    // The ramp needs 480 frames for its 4800 Hz, or 10 Hz a frame, so it is still moving
    // throughout the block and reaches 1470 Hz at frame 127.
    f.frequency.insert({Kind::linearRamp, 0.01, 5000});
    automate(f.detune, AutomationOp::setValue, 0, -100, 0);
    ParamEvaluator e[4] = {f.frequency.makeEvaluator(), f.q.makeEvaluator(), f.gainParam.makeEvaluator(), f.detune.makeEvaluator()};
    // A separate evaluator, so that the reference curve does not depend on what processBlock has
    // done with e[0].
    ParamEvaluator freq = f.frequency.makeEvaluator();
    const std::vector<float> in = noise(128, 3);
    std::vector<float> out(128), hz(128);
    f.processBlock(in.data(), 128, 1, false, out.data(), 128, 128, 0, 48000, e[0], e[1], e[2], e[3]);
    freq.render(0, 128, 48000, hz.data());
    BiquadState s;
    for (int i = 0; i < 128; ++i) {
        // Detune is in cents: -100 multiplies the frequency by 2^(-100/1200), about 0.944. The
        // result must match exactly, so the node may not hold coefficients over several samples
        // while a parameter moves.
        const auto k = Biquad::coefficients(BiquadType::bandpass, hz[static_cast<std::size_t>(i)] * std::exp2(-100.0 / 1200), 1, 0, 48000);
        EXPECT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(Biquad::step(k, s, in[static_cast<std::size_t>(i)]))) << i;
    }
}

TEST(DynamicsCompressor, PreDelayAndCurveOfTheDefaults) {
    DynamicsCompressorNode c(48000, 2);
    // 288 frames at 48 kHz are a look-ahead of 6 ms.
    EXPECT_EQ(c.lastPreDelayFrames, 288);
    // A quiet signal (below the threshold) comes out 288 frames late; once the fresh
    // detector has risen (it starts at 0: the first divisions attack), times the make-up gain.
    const std::size_t n = 48000;
    std::vector<float> in(n), outL(n), outR(n);
    // An amplitude of 0.01 is -40 dB, well under the threshold of -24 dB. The sine starts at 0, so
    // frame 288 would be 0 in any case; the checks below use frame 300, which carries input frame
    // 12.
    for (std::size_t i = 0; i < n; ++i) in[i] = 0.01f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    c.processStereoRaw(in.data(), in.data(), outL.data(), outR.data(), static_cast<std::int64_t>(n), -24, 30, 12, 0.003, 0.25);
    for (int i = 0; i < 288; ++i) EXPECT_EQ(outL[static_cast<std::size_t>(i)], 0.0f);
    EXPECT_NE(outL[300], 0.0f);
    EXPECT_LT(std::fabs(outL[300] / in[300 - 288]), c.linearPostGain * 0.9f);
    EXPECT_EQ(outL, outR); // mono in, identical sides
    // The knee ends above full scale (+6 dB): the make-up gain comes from kneeCurve(1).
    EXPECT_FLOAT_EQ(c.linearPostGain, std::pow(1.0f / c.kneeCurve(1.0f, c.k), 0.6f));
    // Near the end of the second the detector has settled, so the ratio to the input 288 frames
    // earlier is the make-up gain to within 0.1%.
    EXPECT_NEAR(outL[n - 5] / in[n - 5 - 288], c.linearPostGain, 1e-3 * c.linearPostGain);
}

TEST(DynamicsCompressor, LoudInputSettlesOnTheStaticCurveAndAttackZeroActsAsOneMillisecond) {
    auto run = [](double attack, float& curveGain) {
        DynamicsCompressorNode c(48000, 2);
        std::vector<float> in(48000), l(48000), r(48000);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        c.processStereoRaw(in.data(), in.data(), l.data(), r.data(), 48000, -24, 30, 12, attack, 0.25);
        // What a full-scale peak should come out as once settled: the static curve at 1, times the
        // make-up gain.
        curveGain = c.kneeCurve(1.0f, c.k) * c.linearPostGain;
        return l;
    };
    float curveGain = 0;
    const std::vector<float> zero = run(0, curveGain), milli = run(0.001, curveGain);
    // Compared sample by sample over the whole second, so an attack of 0 must follow the very same
    // path as 1 ms, not merely end at the same level.
    EXPECT_EQ(zero, milli);
    float peak = 0;
    // The first 40000 frames, about 0.83 s, are left out so that the initial attack does not count
    // towards the peak.
    for (std::size_t i = 40000; i < 48000; ++i) peak = std::max(peak, std::fabs(zero[i]));
    EXPECT_LT(curveGain, 0.8f);
    EXPECT_NEAR(peak, curveGain, 0.03f);
}

TEST(DynamicsCompressor, SilenceGivesWrittenZerosAndRelaxesTheDetector) {
    CompressorGraphNode node(1);
    ParamEvaluator e[5] = {node.threshold.makeEvaluator(), node.knee.makeEvaluator(), node.ratio.makeEvaluator(),
                           node.attack.makeEvaluator(), node.release.makeEvaluator()};
    // Filled with 7 so that the test can tell written zeros from an untouched buffer. The mono
    // silence has to clear both output planes of 128.
    std::vector<float> out(256, 7.0f);
    node.processBlock(nullptr, 128, 1, true, out.data(), 128, 128, 0, 48000, e);
    EXPECT_EQ(out, std::vector<float>(256, 0.0f));
    EXPECT_GT(node.dsp->detectorAverage, 0.0f); // rising from 0 towards 1
}

// The plain convolution sum, used as the reference. It accumulates in double and returns the first
// n frames, tail included if n reaches that far.
std::vector<float> convolveDirect(const std::vector<float>& x, const std::vector<float>& h, std::size_t n) {
    std::vector<float> y(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0;
        // The test k <= i keeps the unsigned i - k from wrapping around; the next one treats x as
        // zero past its end.
        for (std::size_t k = 0; k < h.size() && k <= i; ++k)
            if (i - k < x.size()) sum += static_cast<double>(h[k]) * x[i - k];
        y[i] = static_cast<float>(sum);
    }
    return y;
}

// Feeds input in 128-frame quanta; returns the output planes.
std::vector<std::vector<float>> runConvolver(ConvolverNode& node, const std::vector<std::vector<float>>& input,
                                             std::size_t frames, HelperThread* helper) {
    const auto channels = static_cast<std::int64_t>(input.size());
    // frames must be a multiple of 128, because the last quantum is written in full.
    std::vector<std::vector<float>> out(static_cast<std::size_t>(node.outputChannelCount), std::vector<float>(frames));
    std::vector<float> in(static_cast<std::size_t>(128 * channels)), block(static_cast<std::size_t>(128 * node.outputChannelCount));
    for (std::size_t s = 0; s < frames; s += 128) {
        bool silent = true;
        for (std::int64_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < 128; ++i) {
                // Past its end the input continues as zeros, so asking for more frames than the
                // input has lets the tail ring out.
                const float v = s + i < input[static_cast<std::size_t>(c)].size() ? input[static_cast<std::size_t>(c)][s + i] : 0.0f;
                in[static_cast<std::size_t>(c) * 128 + i] = v;
                silent = silent && v == 0;
            }
        // The quantum counts as silent if every channel is zero, and then a null pointer is
        // passed. When the node reports silence in return, block is not read and zeros are stored.
        const bool quiet = node.processBlock(silent ? nullptr : in.data(), 128, channels, silent, block.data(), 128, 128, helper);
        for (std::size_t c = 0; c < out.size(); ++c)
            for (std::size_t i = 0; i < 128; ++i) out[c][s + i] = quiet ? 0.0f : block[c * 128 + i];
    }
    return out;
}

TEST(Convolver, UnitImpulseDelaysByABlockLessAQuantum) {
    // With blocks of 2048 a result is ready when the last quantum of a block arrives, so the
    // latency is 2048 - 128 = 1920 frames. The 8192 frames rendered leave room for all 5000
    // samples after it.
    auto node = ConvolverNode::make({{1.0f}}, false, 48000, 1, 2048);
    const std::vector<float> x = noise(5000, 4);
    const auto y = runConvolver(*node, {x}, 8192, nullptr);
    for (int i = 0; i < 1920; ++i) ASSERT_EQ(y[0][static_cast<std::size_t>(i)], 0.0f);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[0][i + 1920], x[i], 1e-6) << i;
}

TEST(Convolver, EqualsDirectConvolutionAndRingsForItsTail) {
    const std::vector<float> h = noise(5000, 5), x = noise(3000, 6);
    auto node = ConvolverNode::make({h}, false, 48000, 1, 2048);
    // The full response is 3000 + 5000 - 1 = 7999 frames long and ends before frame 9920 with the
    // latency added. Rendering 16384 leaves time for the engine to go idle, which is checked last.
    const std::size_t frames = 128 * 128;
    const auto y = runConvolver(*node, {x}, frames, nullptr);
    const auto expected = convolveDirect(x, h, frames - 1920);
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(y[0][i + 1920], expected[i], 2e-4) << i;
    EXPECT_TRUE(node->engines[0].engine->isIdle()); // after the tail, idle and silent
}

TEST(Convolver, NormalisationScalesByPowerAndRate) {
    const std::vector<std::vector<float>> one = {std::vector<float>(100, 0.0f)};
    auto impulse = one;
    impulse[0][0] = 1;
    // The power is the RMS over all samples: one 1 among 100 gives 0.1. The scale is then 0.00125
    // / 0.1 = 0.0125, times 44100 / 48000, about 0.01148.
    const float power = std::sqrt(1.0f / 100);
    EXPECT_FLOAT_EQ(ConvolverNormalization::scale(impulse, 48000), (0.00125f / power) * 44100.0f / 48000.0f);
    // An all-zero impulse has no power to divide by, so a finite upper value takes over.
    EXPECT_FLOAT_EQ(ConvolverNormalization::scale(one, 48000), 9.999999f * 44100.0f / 48000.0f);
    // Four channels halve the scale. At 44100 Hz the rate factor is 1 and drops out.
    std::vector<std::vector<float>> four(4, std::vector<float>(100, 0.0f));
    EXPECT_FLOAT_EQ(ConvolverNormalization::scale(four, 44100), 9.999999f * 0.5f);

    auto node = ConvolverNode::make(impulse, true, 48000, 1, 2048);
    const auto y = runConvolver(*node, {{1.0f}}, 2048, nullptr);
    EXPECT_NEAR(y[0][1920], ConvolverNormalization::scale(impulse, 48000), 1e-6);
    // The scale of a silent impulse must stay finite: an infinite one times zero would give NaN
    // here instead of silence.
    auto silentNode = ConvolverNode::make(one, true, 48000, 1, 2048);
    const auto z = runConvolver(*silentNode, {{1.0f}}, 4096, nullptr);
    EXPECT_EQ(z[0], std::vector<float>(4096, 0.0f));
}

TEST(Convolver, EnginesPerInputAndImpulseWidth) {
    struct Case {
        std::int64_t inputs, impulses;
        std::vector<std::int64_t> sources;
    };
    // Each row gives input channels, impulse channels and the input that each engine reads. A mono
    // input feeds both sides of a stereo impulse, a mono impulse gets one engine per input, a
    // third impulse channel gets no engine, and zero inputs are treated as one.
    const Case cases[] = {{1, 1, {0}}, {1, 2, {0, 0}}, {2, 1, {0, 1}}, {2, 3, {0, 1}}, {0, 1, {0}}};
    for (const Case& c : cases) {
        auto node = ConvolverNode::make(std::vector<std::vector<float>>(static_cast<std::size_t>(c.impulses), {1.0f}),
                                        false, 48000, c.inputs, 2048);
        std::vector<std::int64_t> sources;
        for (const auto& e : node->engines) sources.push_back(e.srcChannel);
        EXPECT_EQ(sources, c.sources) << c.inputs << "x" << c.impulses;
    }
    // No channels, or a channel without samples, gives a null node instead of an exception, so
    // callers have to test the result.
    EXPECT_EQ(ConvolverNode::make({}, false, 48000, 1, 2048), nullptr);
    EXPECT_EQ(ConvolverNode::make({{}}, false, 48000, 1, 2048), nullptr);
}

TEST(Convolver, HelperThreadGivesTheSequentialResult) {
    // Eight partitions or more: every block completion is split between two threads.
    const std::vector<std::vector<float>> h = {noise(9 * 2048, 7), noise(9 * 2048, 8)};
    const std::vector<std::vector<float>> x = {noise(6000, 9), std::vector<float>(6000, 0.0f)};
    auto sequential = ConvolverNode::make(h, true, 48000, 2, 2048);
    auto parallel = ConvolverNode::make(h, true, 48000, 2, 2048);
    // Guards the premise of the test: with fewer partitions the work would not be split and the
    // comparison would prove nothing.
    ASSERT_TRUE(parallel->engines[0].engine->partitions() >= 8);
    HelperThread helper;
    // 28672 frames hold the whole response, which ends before 6000 + 18432 + 1920 = 26352.
    const std::size_t frames = 2048 * 14;
    const auto a = runConvolver(*sequential, x, frames, nullptr);
    const auto b = runConvolver(*parallel, x, frames, &helper);
    // Exact equality: splitting the work may not alter the order in which partial sums are
    // rounded.
    EXPECT_EQ(a, b);
    // The right input is silent: its engine idles beside the ringing left one and must read as zeros.
    EXPECT_EQ(a[1], std::vector<float>(frames, 0.0f));
    // Rules out that both runs agree merely because both are silent.
    EXPECT_NE(a[0][4000], 0.0f);
}

// A delay in a graph long enough for any of these lines.
DelayGraphNode delayNode(double maxDelay, std::int64_t graphLength = std::int64_t{1} << 40) {
    return DelayGraphNode(1, maxDelay, 48000, graphLength, std::make_shared<AudioGraphBudget>());
}

TEST(DelayGraphNode, RingLengthHasAQuantumFloorAndTwoSpareFramesAndHoldsNoMoreThanTheGraph) {
    // Maximum delay in seconds, graph length in frames, expected ring length. 0.001 s is 48 frames
    // and is raised to 128, plus 2 gives 130. 180 s would need 8640000 frames, but a graph of
    // 48000 limits it to 48000 + 128 + 2.
    const std::tuple<double, std::int64_t, std::int64_t> cases[] = {
        {1, 1 << 20, 48002}, {0.001, 1 << 20, 130}, {0.5, 1 << 20, 24002}, {180, 48000, 48000 + 128 + 2}, {1, 1, 131}};
    for (auto [maxDelay, graph, length] : cases) EXPECT_EQ(delayNode(maxDelay, graph).bufferLength, length) << maxDelay;
}

TEST(DelayGraphNode, LinesTakeTheirBytesFromTheBudgetAndAreMadeWhenFirstWritten) {
    auto budget = std::make_shared<AudioGraphBudget>();
    std::vector<std::unique_ptr<DelayGraphNode>> held;
    // Three-minute lines in a ten-minute graph: a few fit, then the budget refuses.
    auto make = [&] { held.push_back(std::make_unique<DelayGraphNode>(1, 180, 48000, 600 * 48000, budget)); };
    make();
    EXPECT_TRUE(held[0]->ring.empty());
    // The bytes are charged on construction, although the ring is still empty: 2 channels of
    // 8640002 frames of 4 bytes are 69120016. Three lines fit under the limit, and the fourth
    // would bring the total to 276480064.
    EXPECT_EQ(budget->used(AudioGraphBudget::Pool::delay), 2 * (180 * 48000 + 2) * 4);
    try {
        for (int i = 0; i < 50; ++i) make();
        FAIL() << "no limit";
    } catch (const AudioGraphError& error) {
        EXPECT_EQ(error.description(), "createDelay: 276480064 bytes of delay lines exceed 268435456 byte limit");
    }
    // The constructor throws before push_back runs, so the refused line is not in held. That the
    // budget returns to 0 below shows that the failed attempt left no charge behind.
    EXPECT_EQ(held.size(), 3u);
    held.clear();
    EXPECT_EQ(budget->used(AudioGraphBudget::Pool::delay), 0);
}

// Runs x through a mono delay and returns the first frames samples, with zeros after the end of x.
// As in runConvolver, frames must be a multiple of 128.
std::vector<float> delayed(double seconds, double maxDelay, const std::vector<float>& x, std::size_t frames) {
    DelayGraphNode d = delayNode(maxDelay);
    automate(d.delayTime, AutomationOp::setValue, 0, seconds, 0);
    ParamEvaluator e = d.delayTime.makeEvaluator();
    std::vector<float> y(frames), in(128), out(128);
    for (std::size_t s = 0; s < frames; s += 128) {
        for (std::size_t i = 0; i < 128; ++i) in[i] = s + i < x.size() ? x[s + i] : 0.0f;
        const bool silent = d.processBlock(in.data(), 128, 1, false, out.data(), 128, 128, static_cast<std::int64_t>(s), 48000, e);
        for (std::size_t i = 0; i < 128; ++i) y[s + i] = silent ? 0.0f : out[i];
    }
    return y;
}

TEST(DelayGraphNode, DelaysExactlyWholeAndHalfFrames) {
    const std::vector<float> x = noise(1000, 10);
    struct Case {
        double seconds, maxDelay, frames; // frames of delay expected
    };
    // A delay of 2 s is clamped to the maximum of 1 s, and a negative one to 0.
    const Case cases[] = {
        {0.5, 1, 24000}, {10.5 / 48000, 1, 10.5}, {2, 1, 48000}, {-0.1, 1, 0}, {0, 1, 0},
    };
    for (const Case& c : cases) {
        // 49152 is 384 quanta and covers the longest case, 48000 + 1000 frames.
        const auto y = delayed(c.seconds, c.maxDelay, x, 49152);
        const auto whole = static_cast<std::size_t>(c.frames);
        // Starts at 1 because the half-frame case needs the sample before.
        for (std::size_t i = 1; i < x.size(); ++i) {
            // For 10.5 frames whole is 10, and output frame i + 10 reads position i - 0.5, midway
            // between x[i - 1] and x[i].
            const float expected = c.frames == static_cast<double>(whole) ? x[i] : x[i] + (x[i - 1] - x[i]) * 0.5f;
            ASSERT_EQ(y[i + whole], expected) << c.seconds << " frame " << i;
        }
    }
}

TEST(DelayGraphNode, CycleSidesAreAtLeastAQuantumApartAndSpreadMonoToEveryChannel) {
    DelayGraphNode d = delayNode(1);
    ParamEvaluator e = d.delayTime.makeEvaluator(); // 0 s: a quantum in a cycle
    std::vector<float> stereo(256, 0.0f), out(256, 9.0f);
    stereo[128] = 1; // right channel only
    // In a cycle each quantum reads before it writes. Nothing has been written yet, so the first
    // read reports silence.
    EXPECT_TRUE(d.readCycleBlock(out.data(), 128, 128, 0, 48000, e));
    d.writeCycleBlock(stereo.data(), 128, 2, false, 128);
    EXPECT_EQ(d.activeChannels, 2);
    std::vector<float> mono(128, 0.0f);
    mono[5] = 0.5f;
    // The second quantum hears what the first one wrote, exactly 128 frames later: the right
    // channel's 1 arrives at its frame 0 and the left stays at 0.
    EXPECT_FALSE(d.readCycleBlock(out.data(), 128, 128, 128, 48000, e));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[128], 1.0f);
    // Two channels are active by now, so a mono block has to go into both lines. Written to the
    // first alone, it would be missing from the right side below.
    d.writeCycleBlock(mono.data(), 128, 1, false, 128);
    d.readCycleBlock(out.data(), 128, 128, 256, 48000, e);
    EXPECT_EQ(out[5], 0.5f);
    EXPECT_EQ(out[128 + 5], 0.5f);
}

} // namespace
} // namespace velbo
