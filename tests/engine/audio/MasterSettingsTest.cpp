// Mastering: the programme measured once, brought to its loudness target, its gained
// peaks held under the ceiling.
#include "engine/audio/AudioMixer.hpp"
#include "engine/audio/MasterSettings.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velbo {
namespace {

using test::errorOf;

// A plan of one 1 kHz sine of `amplitude` on both channels lasting `seconds`, with the
// neutral gain the builder measures under.
struct SinePlan {
    test::TempDir dir;
    AudioPlan plan;

    SinePlan(double amplitude, double seconds) {
        auto frames = static_cast<std::size_t>(seconds * 48000);
        std::vector<float> samples(2 * frames);
        for (std::size_t i = 0; i < frames; ++i)
            samples[2 * i] = samples[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000 * double(i) / 48000));
        AudioPlan::Clip clip;
        clip.url = test::writeFloatWav(dir.path() / "sine.wav", 2, 48000, samples);
        clip.duration = seconds;
        clip.mastered = true;
        plan.clips.push_back(clip);
        plan.mastering = std::make_shared<const MasterGain>();
    }
};

TEST(MasterSettings, TargetsInRangeOnly) {
    SinePlan sine(0.1, 1);
    struct Case {
        std::optional<double> loudness, peak;
        bool valid;
    } cases[] = {
        {-40, {}, true}, {-5, {}, true}, {-4.9, {}, false}, {-40.1, {}, false},
        {{}, 0, true},   {{}, -60, true}, {{}, 0.1, false}, {-23, -1, true},
    };
    for (const Case& c : cases) {
        std::string error = errorOf([&] { MasterSettings{c.loudness, c.peak}.measure(sine.plan, 1); });
        EXPECT_EQ(error, c.valid ? "" : "Invalid sound.master loudness or peak")
            << c.loudness.value_or(NAN) << " LUFS, " << c.peak.value_or(NAN) << " dB";
    }
}

TEST(MasterSettings, GainBringsTheProgrammeToItsTarget) {
    // A 1 kHz sine of amplitude 0.1 on both channels measures -20 LUFS.
    SinePlan sine(0.1, 3);
    MasterGain quieter = MasterSettings{-23.0, {}}.measure(sine.plan, 3);
    EXPECT_NEAR(20 * std::log10(quieter.gain), -3, 0.02);
    EXPECT_TRUE(quieter.ramp.empty());
    // No target: gain 1 (the -1 dBFS ceiling is far above 0.1).
    MasterGain neutral = MasterSettings{}.measure(sine.plan, 3);
    EXPECT_EQ(neutral.gain, 1.0f);
    EXPECT_TRUE(neutral.ramp.empty());

    // Silence has no loudness: gain 1 whatever the target.
    SinePlan silence(0, 3);
    EXPECT_EQ((MasterSettings{-10.0, {}}.measure(silence.plan, 3).gain), 1.0f);
}

TEST(MasterSettings, CeilingHoldsTheGainedPeaks) {
    // +14 dB on a sine of amplitude 0.1 would peak at 0.5; a -12 dB ceiling is 0.251.
    SinePlan sine(0.1, 2);
    MasterGain limited = MasterSettings{-6.0, -12.0}.measure(sine.plan, 2);
    EXPECT_NEAR(20 * std::log10(limited.gain), 14, 0.05);
    ASSERT_FALSE(limited.ramp.empty());
    AudioPlan mastered = sine.plan;
    mastered.mastering = std::make_shared<const MasterGain>(limited);
    AudioMixer mixer(mastered, 0, 2);
    float peak = 0;
    while (!mixer.finished())
        for (float x : mixer.read()) peak = std::max(peak, std::fabs(x));
    EXPECT_LE(peak, std::pow(10.0f, -12.0f / 20) * 1.0001f);
    EXPECT_GT(peak, std::pow(10.0f, -12.5f / 20));

    // A ceiling of 0 dB is exactly 1: a full-scale programme at gain 1 needs no ramp.
    SinePlan full(1, 1);
    EXPECT_TRUE((MasterSettings{{}, 0.0}.measure(full.plan, 1).ramp.empty()));
    EXPECT_FALSE((MasterSettings{{}, -0.1}.measure(full.plan, 1).ramp.empty()));
}

} // namespace
} // namespace velbo
