/*
 * Drives gain, panner and buffer source nodes one block at a time, without a graph, and checks
 * exact samples, the returned silence flag and the exhausted state. Parameters are set first, then
 * an evaluator is made from each and handed to processBlock together with planar buffers, where a
 * stride separates the channels. Buffer sources go through a helper that renders consecutive
 * quanta with the same evaluators, so that the playhead and the end of playback can be followed
 * across block borders. Most inputs are ramps, so that an output value tells which buffer frame it
 * was read from.
 */
#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/GainGraphNode.hpp"
#include "engine/audio/PannerGraphNode.hpp"
#include "engine/audio/ParamEvaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

namespace velbo {
namespace {

using Kind = AutomationEvent::Kind;

// With the default start, frame n holds n + 1, so a played first frame cannot be mistaken for
// silence. Starting from 0, the value is the frame index itself.
std::vector<float> ramp(std::size_t n, float from = 1) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(GainGraphNode, ZeroIsSilentUntouchedOneIsAnExactCopy) {
    GainGraphNode gain(1);
    std::vector<float> in = {0.1f, -0.7f, 0.3333f, 1e-30f};
    // Two output planes of 128 frames, filled with a value no case produces, so that a write can
    // be told from no write.
    std::vector<float> out(128 * 2, 42.0f);
    automate(gain.gain, AutomationOp::setValue, 0, 0, 0);
    ParamEvaluator zero = gain.gain.makeEvaluator();
    // True means silent. The caller must then go by the flag, as the output keeps whatever it held
    // before.
    EXPECT_TRUE(gain.processBlock(in.data(), 2, 2, false, out.data(), 128, 2, 0, 48000, zero));
    EXPECT_EQ(out[0], 42.0f); // untouched

    GainGraphNode unity(2);
    // No value is set, so this also pins the default gain of 1.
    ParamEvaluator one = unity.gain.makeEvaluator();
    EXPECT_FALSE(unity.processBlock(in.data(), 2, 2, false, out.data(), 128, 2, 0, 48000, one));
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 2), (std::vector<float>{0.1f, -0.7f}));
    // The second channel starts one stride of 128 later, although only two frames were rendered.
    // The tiny 1e-30 must come through unchanged.
    EXPECT_EQ(std::vector<float>(out.begin() + 128, out.begin() + 130), (std::vector<float>{0.3333f, 1e-30f}));

    GainGraphNode varying(3);
    varying.gain.insert({Kind::setValue, 0, 0});
    // At 1000 frames per second the ramp gains 1 per frame, so frames 0 to 3 get 0 to 3; the end
    // value 4 belongs to frame 4, outside the block.
    varying.gain.insert({Kind::linearRamp, 4.0 / 1000, 4});
    ParamEvaluator ramped = varying.gain.makeEvaluator();
    std::vector<float> ones(4, 1.0f);
    EXPECT_FALSE(varying.processBlock(ones.data(), 128, 1, false, out.data(), 128, 4, 0, 1000, ramped));
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{0, 1, 2, 3}));
}

TEST(PannerGraphNode, EqualPowerGainsInFloatAsPinned) {
    const double halfPi = std::numbers::pi / 2;
    const float c45 = static_cast<float>(std::cos(halfPi / 2));
    // Pi / 2 is rounded in double, so its cosine is tiny but not zero. The expected values below
    // carry this remainder because they are compared exactly.
    const float c90 = static_cast<float>(std::cos(halfPi)); // about 6.1e-17, not 0
    ASSERT_GT(c90, 0.0f);
    struct Case {
        double pan;
        std::int64_t channels;
        float inL, inR, outL, outR;
    };
    // Mono at pan 0 gives both sides cos(pi/4). Stereo moves only one side across: at pan -1 the
    // left becomes 0.5 + 0.25 = 0.75, and at pan 1 the right becomes 0.25 + 0.5. Pan 5 acts as 1.
    const Case cases[] = {
        {0, 1, 1, 1, c45, c45},
        {0, 2, 0.5f, 0.25f, 0.5f + 0.25f * c90, 0.25f},
        {-1, 2, 0.5f, 0.25f, 0.75f, 0.25f * static_cast<float>(std::sin(0.0))},
        {1, 2, 0.5f, 0.25f, 0.5f * c90, 0.25f + 0.5f},
        {5, 1, 1, 1, c90, 1},
        {std::nan(""), 1, 1, 1, 1, 0}, // unordered counts as full left
    };
    for (const Case& c : cases) {
        PannerGraphNode panner(1);
        automate(panner.pan, AutomationOp::setValue, 0, c.pan, 0);
        ParamEvaluator e = panner.pan.makeEvaluator();
        // One frame per channel with a stride of 1; in the mono cases the second value is not part
        // of the input.
        std::vector<float> in = {c.inL, c.inR}, out(256);
        EXPECT_FALSE(panner.processBlock(in.data(), 1, c.channels, false, out.data(), 128, 1, 0, 48000, e));
        EXPECT_EQ(out[0], c.outL) << c.pan << "/" << c.channels;
        EXPECT_EQ(out[128], c.outR) << c.pan << "/" << c.channels;
    }
}

TEST(PannerGraphNode, PerSamplePanMatchesTheConstantLawUpToRounding) {
    PannerGraphNode moving(1);
    moving.pan.insert({Kind::setValue, 0, -1.2});
    // The pan passes both limits within the block: frame i has -1.2 + 2.4 * i / 127, so the first
    // and last frames are clamped to -1 and 1.
    moving.pan.insert({Kind::linearRamp, 127.0 / 48000, 1.2});
    ParamEvaluator e = moving.pan.makeEvaluator();
    std::vector<float> in(256, 0.5f), out(256);
    moving.processBlock(in.data(), 128, 2, false, out.data(), 128, 128, 0, 48000, e);
    for (int i = 0; i < 128; i += 9) {
        const double p = std::clamp(-1.2 + 2.4 * i / 127, -1.0, 1.0);
        PannerGraphNode fixed(2);
        automate(fixed.pan, AutomationOp::setValue, 0, p, 0);
        ParamEvaluator fe = fixed.pan.makeEvaluator();
        std::vector<float> expect(256);
        // Renders just one frame with a fixed pan. Comparing it with frame i of the moving render
        // works because the input is 0.5 throughout.
        fixed.processBlock(in.data(), 128, 2, false, expect.data(), 128, 1, 0, 48000, fe);
        EXPECT_NEAR(out[static_cast<std::size_t>(i)], expect[0], 2e-6) << i;
        EXPECT_NEAR(out[128 + static_cast<std::size_t>(i)], expect[128], 2e-6) << i;
    }
}

struct SourceRun {
    std::vector<std::vector<float>> quanta; // one plane per quantum (channel 0)
    std::vector<bool> silent;
    bool exhausted = false;
};

// The evaluators are made once and kept for all quanta, which run on without gaps from firstFrame.
SourceRun play(BufferSourceGraphNode& src, int quanta, std::int64_t firstFrame = 0, std::int64_t quantum = 128) {
    ParamEvaluator rate = src.playbackRate.makeEvaluator();
    ParamEvaluator detune = src.detune.makeEvaluator();
    SourceRun run;
    for (int q = 0; q < quanta; ++q) {
        // Filled with -9 so that frames left unwritten do not pass for zeros. A quantum flagged
        // silent may therefore still hold -9 here.
        std::vector<float> out(static_cast<std::size_t>(quantum * src.outputChannels()), -9.0f);
        run.silent.push_back(src.processBlock(out.data(), quantum, quantum, firstFrame + q * quantum, 48000, rate, detune));
        // Channels are stored one after another, so cutting to one quantum keeps channel 0 alone.
        out.resize(static_cast<std::size_t>(quantum));
        run.quanta.push_back(out);
    }
    run.exhausted = src.isExhausted;
    return run;
}

TEST(BufferSourceGraphNode, StartsInsideAQuantum) {
    BufferSourceGraphNode src(1);
    src.buffer = std::make_shared<SampleBuffer>(std::vector<std::vector<float>>{ramp(200)}, 48000);
    src.startFrame = 100;
    // The quantum covers frames 64 to 191, so start frame 100 falls at index 36, and index 127
    // reads buffer frame 91, which holds 92.
    const SourceRun run = play(src, 1, 64);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(run.quanta[0][static_cast<std::size_t>(i)], 0.0f);
    EXPECT_EQ(run.quanta[0][36], 1.0f);
    EXPECT_EQ(run.quanta[0][127], 92.0f);
}

TEST(BufferSourceGraphNode, HalfFrameOffsetInterpolatesThenEndsOnTheLastFrame) {
    BufferSourceGraphNode src(1);
    src.buffer = std::make_shared<SampleBuffer>(std::vector<std::vector<float>>{ramp(100)}, 48000);
    src.startFrame = 0;
    src.offsetFrames = 10.5;
    const SourceRun run = play(src, 2);
    EXPECT_EQ(run.quanta[0][0], 11.5f); // halfway between frames 10 and 11 (values 11 and 12)
    // Output 88 reads position 98.5, the last with a frame on both sides. Output 89 is at 99.5,
    // beyond the last frame's index of 99, and output 90 is past the end.
    EXPECT_EQ(run.quanta[0][88], 99.5f);
    EXPECT_EQ(run.quanta[0][89], 100.0f); // the last frame, not interpolated past the end
    EXPECT_EQ(run.quanta[0][90], 0.0f);
    EXPECT_FALSE(run.silent[0]);
    EXPECT_TRUE(run.silent[1]);
    EXPECT_TRUE(run.exhausted);
}

TEST(BufferSourceGraphNode, LoopRepeatsSeamlesslyAcrossQuanta) {
    BufferSourceGraphNode src(1);
    src.buffer = std::make_shared<SampleBuffer>(std::vector<std::vector<float>>{ramp(50, 0)}, 48000);
    src.loop = true;
    src.startFrame = 0;
    // Three quanta cross the loop end at different places: 128 is no multiple of 50, so the second
    // quantum starts at buffer frame 28.
    const SourceRun run = play(src, 3);
    for (int q = 0; q < 3; ++q)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(run.quanta[static_cast<std::size_t>(q)][static_cast<std::size_t>(i)], static_cast<float>((q * 128 + i) % 50));
    EXPECT_FALSE(run.exhausted);
}

TEST(BufferSourceGraphNode, StopInsideAQuantumThenExhausted) {
    BufferSourceGraphNode src(1);
    src.buffer = std::make_shared<SampleBuffer>(std::vector<std::vector<float>>{ramp(1000)}, 48000);
    src.startFrame = 0;
    src.stopFrame = 200;
    const SourceRun run = play(src, 3);
    // The stop frame is exclusive: frame 199 still plays, holding 200, and frame 200 is already
    // zero.
    EXPECT_EQ(run.quanta[1][200 - 128 - 1], 200.0f);
    EXPECT_EQ(run.quanta[1][200 - 128], 0.0f);
    EXPECT_TRUE(run.silent[2]);
    EXPECT_TRUE(run.exhausted);
}

TEST(BufferSourceGraphNode, ReverseRateFromTheStartPlaysOneFrame) {
    BufferSourceGraphNode src(1);
    src.buffer = std::make_shared<SampleBuffer>(std::vector<std::vector<float>>{ramp(1000)}, 48000);
    automate(src.playbackRate, AutomationOp::setValue, 0, -1, 0);
    src.startFrame = 0;
    const SourceRun run = play(src, 3);
    EXPECT_EQ(run.quanta[0][0], 1.0f);
    for (int i = 1; i < 128; ++i) EXPECT_EQ(run.quanta[0][static_cast<std::size_t>(i)], 0.0f);
    EXPECT_FALSE(run.silent[0]);
    EXPECT_TRUE(run.silent[1]); // the playhead stays below zero: it never jumps back to the offset
    EXPECT_TRUE(run.silent[2]);
    EXPECT_TRUE(run.exhausted);
}

TEST(BufferSourceGraphNode, UnplayableSourcesAreExhausted) {
    struct Case {
        const char* name;
        std::function<void(BufferSourceGraphNode&)> setup;
    };
    const Case cases[] = {
        {"no buffer", [](BufferSourceGraphNode& s) { s.startFrame = 0; }},
        {"no start", [](BufferSourceGraphNode& s) { s.buffer = std::make_shared<SampleBuffer>(1, 10, 48000.0); }},
        {"empty buffer", [](BufferSourceGraphNode& s) { s.buffer = std::make_shared<SampleBuffer>(1, 0, 48000.0); s.startFrame = 0; }},
        {"stop before start", [](BufferSourceGraphNode& s) {
             // Start and stop on the same frame leave nothing to play.
             s.buffer = std::make_shared<SampleBuffer>(1, 10, 48000.0); s.startFrame = 50; s.stopFrame = 50; }},
    };
    for (const Case& c : cases) {
        BufferSourceGraphNode src(1);
        c.setup(src);
        const SourceRun run = play(src, 1);
        EXPECT_TRUE(run.silent[0]) << c.name;
        EXPECT_TRUE(run.exhausted) << c.name;
    }
}

TEST(BufferSourceGraphNode, PlaysAtTheGraphRateWithDetune) {
    BufferSourceGraphNode src(1);
    src.buffer = std::make_shared<SampleBuffer>(std::vector<std::vector<float>>{ramp(1000, 0)}, 8000); // its own rate is ignored
    automate(src.detune, AutomationOp::setValue, 0, 1200, 0); // an octave up: two frames per frame
    src.startFrame = 0;
    // 1200 cents double the rate, so output frame 10 reads buffer frame 20. Had the buffer's 8000
    // been applied against 48000, the position would be a sixth of that.
    const SourceRun run = play(src, 1);
    EXPECT_EQ(run.quanta[0][10], 20.0f);
}

} // namespace
} // namespace velbo
