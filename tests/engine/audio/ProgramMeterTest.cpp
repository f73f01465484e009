// The loudness meter against the broadcast loudness test signals, and against an
// independent implementation (libebur128, linked only into the tests) on the same samples.
#include "engine/audio/ProgramMeter.hpp"
#include "engine/base/RuzodiError.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace velbo {
namespace {

constexpr int rate = 48000;

// The level is that of the sine's crest, not its RMS: -6.0206 dBFS is an amplitude of 0.5.
struct Segment {
    double dBFS;
    double seconds;
};

// A stereo sine on both channels, segment after segment, with a continuous phase.
std::vector<float> sine(double frequency, const std::vector<Segment>& segments, double phase = 0) {
    std::vector<float> out;
    // Counts frames over the whole signal while k restarts in each segment. A phase computed from
    // k could jump where the level changes.
    std::int64_t i = 0;
    for (const Segment& s : segments) {
        double amplitude = std::pow(10.0, s.dBFS / 20);
        auto frames = static_cast<std::int64_t>(std::llround(s.seconds * rate));
        for (std::int64_t k = 0; k < frames; ++k, ++i) {
            auto x = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase));
            out.push_back(x);
            out.push_back(x);
        }
    }
    return out;
}

// Meters interleaved stereo in blocks of `step` frames and finishes.
ProgramMeter metered(const std::vector<float>& samples, bool envelope = false) {
    ProgramMeter meter(envelope);
    auto frames = static_cast<std::int64_t>(samples.size() / 2);
    // The last block takes what is left, and empty input makes no call at all, since consume()
    // throws on 0 frames.
    for (std::int64_t at = 0; at < frames; at += ProgramMeter::step)
        meter.consume(samples.data() + 2 * at, static_cast<int>(std::min<std::int64_t>(ProgramMeter::step, frames - at)));
    meter.finish();
    return meter;
}

struct Reference {
    double loudness;
    double truePeakDB;
};

// The library counts frames, so the sample count is halved. It gives true peak per channel as a
// linear amplitude, so the louder channel is picked before the change to dB. Silence would turn
// into minus infinity here; the callers pass tones only.
Reference libebur128(const std::vector<float>& samples) {
    ebur128_state* raw = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // ebur128_destroy takes the address of the pointer and nulls it, so the deleter passes the
    // address of its own copy.
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(raw, [](ebur128_state* s) { ebur128_destroy(&s); });
    EXPECT_EQ(ebur128_add_frames_float(state.get(), samples.data(), samples.size() / 2), EBUR128_SUCCESS);
    Reference r{};
    EXPECT_EQ(ebur128_loudness_global(state.get(), &r.loudness), EBUR128_SUCCESS);
    double peak = 0;
    for (unsigned c = 0; c < 2; ++c) {
        double p = 0;
        EXPECT_EQ(ebur128_true_peak(state.get(), c, &p), EBUR128_SUCCESS);
        peak = std::max(peak, p);
    }
    r.truePeakDB = 20 * std::log10(peak);
    return r;
}

// Case 3 averages about -24.2 before the relative gate; the gate lies 10 below that, so the -36
// parts drop out and -23 remains. In case 4 the -72 parts also fall to the fixed gate at -70. Case
// 5 gates nothing: 40 s at -26 and 20.1 s at -20 average to -23 in energy.
TEST(ProgramMeter, IntegratedLoudnessOfTheTestSignals) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        double expected;
    } cases[] = {
        {"1: -23 dBFS", {{-23, 20}}, -23.0},
        {"2: -33 dBFS", {{-33, 20}}, -33.0},
        {"3: relative gate", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
        {"4: absolute gate", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
        {"5: steps", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
    };
    for (const Case& c : cases) {
        std::vector<float> samples = sine(1000, c.segments);
        auto measured = metered(samples).integratedLUFS();
        ASSERT_TRUE(measured) << c.name;
        EXPECT_NEAR(*measured, c.expected, 0.1) << c.name;
        EXPECT_NEAR(*measured, libebur128(samples).loudness, 0.05) << c.name;
    }
}

TEST(ProgramMeter, TruePeakOfInterSampleSines) {
    // At a quarter and a sixth of the rate the samples can miss the crests by up to 3 dB.
    struct Case {
        double frequency;
        double phaseDegrees;
    } cases[] = {{12000, 0}, {12000, 45}, {8000, 0}, {8000, 60}, {8000, 30}, {12000, 20}};
    // At 12 kHz a phase of 0° puts samples right on the crests, while 45° puts every sample at
    // 0.707 of them. At 8 kHz a phase of 30° hits the crests, and 0° or 60° reaches only 0.866.
    for (const Case& c : cases) {
        std::vector<float> samples = sine(c.frequency, {{-6.0206, 1}}, c.phaseDegrees * std::numbers::pi / 180);
        ProgramMeter meter = metered(samples);
        ASSERT_TRUE(meter.truePeakDBTP());
        double reference = libebur128(samples).truePeakDB;
        std::string label = std::to_string(c.frequency) + " Hz at " + std::to_string(c.phaseDegrees) + "°";
        EXPECT_LE(*meter.truePeakDBTP(), reference + 0.2) << label;
        EXPECT_GE(*meter.truePeakDBTP(), reference - 0.4) << label;
        EXPECT_NEAR(*meter.truePeakDBTP(), -6.0206, 0.4) << label;
    }
    // The sample peak of the 45° case is 3 dB below its crest; the meter finds the crest.
    std::vector<float> shifted = sine(12000, {{-6.0206, 1}}, std::numbers::pi / 4);
    // The largest sample is 0.5 * 0.707 = 0.354, or -9.03 dB, so the meter has to read above -6.53
    // to pass.
    float samplePeak = 0;
    for (float x : shifted) samplePeak = std::max(samplePeak, std::fabs(x));
    EXPECT_NEAR(20 * std::log10(samplePeak), -9.03, 0.01);
    EXPECT_GT(*metered(shifted).truePeakDBTP(), 20 * std::log10(samplePeak) + 2.5);

    // A lone full-scale sample reads at least 0 dBTP.
    std::vector<float> single(2 * 4800, 0.0f);
    single[2 * 2000] = 1.0f;
    EXPECT_GE(*metered(single).truePeakDBTP(), 0.0);
}

// Each channel has a mean square of 1/2 and the two add up to 1, hence 0 LUFS. Clipping counts
// samples of both channels, not frames: with 48 samples per cycle one lands on each crest and its
// neighbours reach only 0.991, so 2000 cycles * 2 crests * 2 channels give 8000.
TEST(ProgramMeter, FullScaleSineAndClipping) {
    std::vector<float> samples = sine(1000, {{0, 2}});
    ProgramMeter meter = metered(samples);
    ASSERT_TRUE(meter.integratedLUFS());
    EXPECT_NEAR(*meter.integratedLUFS(), 0.0, 0.01);
    auto clipped = std::count_if(samples.begin(), samples.end(), [](float x) { return std::fabs(x) >= 0.999f; });
    EXPECT_GT(clipped, 0);
    EXPECT_EQ(meter.clippedSamples(), clipped);
}

// One gating block lasts 400 ms, or 4 * 4800 = 19200 frames. With 19199 no block is complete, and
// the result is no value rather than a low one.
TEST(ProgramMeter, LoudnessNeedsFourHundredMilliseconds) {
    std::vector<float> tone = sine(1000, {{-20, 1}});
    struct Case {
        int frames;
        bool loudness;
    } cases[] = {{4 * 4800, true}, {3 * 4800 + 4799, false}, {3 * 4800, false}, {100, false}};
    for (const Case& c : cases) {
        std::vector<float> part(tone.begin(), tone.begin() + 2 * c.frames);
        EXPECT_EQ(metered(part).integratedLUFS().has_value(), c.loudness) << c.frames << " frames";
    }
}

// Silence has no loudness and no peak, while its levels stop at a floor of -120. The 48000 frames
// give 48000 / 480 = 100 levels and 48000 / 48 = 1000 envelope entries, plus one that finish()
// adds.
TEST(ProgramMeter, SilenceAndQuietProgrammes) {
    ProgramMeter silent = metered(std::vector<float>(2 * 48000, 0.0f), true);
    EXPECT_FALSE(silent.integratedLUFS());
    EXPECT_FALSE(silent.truePeakDBTP());
    EXPECT_EQ(silent.clippedSamples(), 0);
    ASSERT_EQ(silent.levels().size(), 100u);
    for (double level : silent.levels()) EXPECT_DOUBLE_EQ(level, -120);
    EXPECT_EQ(silent.envelope(), std::vector<float>(1001, 0.0f));
    // Everything below the absolute gate: no loudness, yet a peak.
    ProgramMeter quiet = metered(sine(1000, {{-75, 2}}));
    EXPECT_FALSE(quiet.integratedLUFS());
    ASSERT_TRUE(quiet.truePeakDBTP());
    EXPECT_NEAR(*quiet.truePeakDBTP(), -75, 0.1);
}

// A group cut short by the end of a block is delivered at once instead of waiting for more frames,
// so both counts have already grown before finish().
TEST(ProgramMeter, EnvelopeAndLevelsTileEachBlock) {
    std::vector<float> tone = sine(1000, {{-6, 1}});
    ProgramMeter meter(true);
    meter.consume(tone.data(), 4800);
    EXPECT_EQ(meter.envelope().size(), 100u);
    EXPECT_EQ(meter.levels().size(), 10u);
    meter.consume(tone.data() + 2 * 4800, 1000);
    EXPECT_EQ(meter.envelope().size(), 121u); // 20 groups of 48 frames and one of 40
    EXPECT_EQ(meter.levels().size(), 13u);    // 480, 480 and 40 frames
    meter.finish();
    EXPECT_EQ(meter.envelope().size(), 122u);
    // A sine at -6 dBFS: mean square a²/2 over both channels.
    EXPECT_NEAR(meter.levels()[0], -6 - 3.0103, 0.01);
    // The last entry is left out because it holds only the flushed tail. The 40-frame group still
    // reaches full height, as crests come every 24 samples.
    for (std::size_t i = 0; i + 1 < meter.envelope().size(); ++i) EXPECT_NEAR(meter.envelope()[i], 0.501, 0.002) << i;
    // The flushed tail holds the interpolated points after the last sample.
    EXPECT_GT(meter.envelope().back(), 0.1f);

    ProgramMeter plain;
    plain.consume(tone.data(), 4800);
    plain.finish();
    EXPECT_TRUE(plain.envelope().empty());
    EXPECT_THROW(plain.consume(tone.data(), 4801), RuzodiError);
    EXPECT_THROW(plain.consume(tone.data(), 0), RuzodiError);
}

} // namespace
} // namespace velbo
