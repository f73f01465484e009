#include "engine/audio/Impulse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace velbo {
namespace {

AudioEffect effect(const std::string& kind, double at, std::optional<double> gain = {}, std::optional<double> pitch = {},
                   std::optional<double> pan = {}) {
    AudioEffect e;
    e.kind = kind;
    e.atSecs = at;
    e.gain = gain;
    e.pitch = pitch;
    e.pan = pan;
    return e;
}

TEST(Impulse, LengthsOfEverySound) {
    struct Case {
        std::string kind;
        std::optional<double> pitch;
        std::size_t frames;
    } cases[] = {
        {"click", {}, 1344}, {"key", {}, 2016}, {"tick", {}, 576}, {"pop", {}, 3264}, {"whoosh", {}, 13440},
        {"chime", {}, 34560}, {"thud", {}, 8640}, {"whoosh", 4.0, 6720}, {"whoosh", 0.25, 26880},
        {"doubleclick", {}, 4320}, {"double-click", {}, 4320}, {"shutter", {}, 2928}, {"boing", {}, 1344},
    };
    for (const Case& c : cases) {
        Impulse impulse(effect(c.kind, 0, {}, c.pitch), 0);
        EXPECT_EQ(impulse.samples.size(), c.frames) << c.kind;
    }
    EXPECT_EQ(Impulse(effect("click", 1.5), 0).start, 72000);
}

// Values worked out independently from the recipes: the noise generator, the filters,
// the phase sweeps, the panning and the 32-bit rounding all show in them.
TEST(Impulse, KnownSamples) {
    struct Case {
        std::string kind;
        double at;
        std::size_t index;
        std::optional<double> gain, pitch, pan;
        std::size_t frames, probe;
        float left, right;
    } cases[] = {
        {"click", 0.0, 0, {}, {}, {}, 1344, 1, 0.137999535f, 0.137999535f},
        {"click", 0.0, 0, {}, {}, {}, 1344, 100, -0.0484670959f, -0.0484670959f},
        {"click", 0.0, 0, {}, {}, {}, 1344, 1343, 0.000341006584f, 0.000341006584f},
        {"Whoosh", 0.25, 2, 0.9, {}, 0.5, 13440, 5000, -0.00827445835f, 0.0194646586f},
        {"Whoosh", 0.25, 2, 0.9, {}, 0.5, 13440, 13439, -3.11585836e-07f, 4.01342868e-06f},
        {"chime", 0.5, 1, 0.8, 1.2, {}, 34560, 1000, 0.0178101845f, 0.0117359227f},
        {"chime", 0.5, 1, 0.8, 1.2, {}, 34560, 30000, -0.000880984066f, -0.00112468598f},
        {"thud", 1.0, 3, {}, 0.8, -0.4, 8640, 200, 0.0906598791f, 0.046193514f},
        {"key", 2.0, 4, {}, {}, {}, 2016, 50, 0.123837493f, 0.123837493f},
        {"pop", 0.1, 5, {}, {}, 1.0, 3264, 100, -1.65010803e-17f, -0.269483089f},
        {"tick", 0.3, 6, {}, {}, {}, 576, 10, -0.113923445f, -0.113923445f},
        {"shutter", 0.7, 7, {}, {}, {}, 2928, 1000, -0.101850621f, -0.119739115f},
        {"shutter", 0.7, 7, {}, {}, {}, 2928, 2000, -0.00228408352f, -0.00267431815f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " frame " + std::to_string(c.probe));
        Impulse impulse(effect(c.kind, c.at, c.gain, c.pitch, c.pan), c.index);
        ASSERT_EQ(impulse.samples.size(), c.frames);
        EXPECT_FLOAT_EQ(impulse.samples[c.probe][0], c.left);
        EXPECT_FLOAT_EQ(impulse.samples[c.probe][1], c.right);
    }
}

TEST(Impulse, NamesPitchesAndPans) {
    auto same = [](const Impulse& a, const Impulse& b) { return a.start == b.start && a.samples == b.samples; };
    // Letter case does not matter; an unknown name is a click; pitches not above 0.1 are 1.
    EXPECT_TRUE(same(Impulse(effect("CHIME", 1), 0), Impulse(effect("chime", 1), 0)));
    EXPECT_TRUE(same(Impulse(effect("boing", 1), 0), Impulse(effect("click", 1), 0)));
    for (double pitch : {0.05, 0.0, -2.0, 0.1})
        EXPECT_TRUE(same(Impulse(effect("whoosh", 1, {}, pitch), 0), Impulse(effect("whoosh", 1), 0))) << pitch;
    EXPECT_FALSE(same(Impulse(effect("whoosh", 1, {}, 0.11), 0), Impulse(effect("whoosh", 1), 0)));
    // Pans beyond ±1 count as ±1.
    EXPECT_TRUE(same(Impulse(effect("pop", 1, {}, {}, -3.0), 0), Impulse(effect("pop", 1, {}, {}, -1.0), 0)));
    EXPECT_TRUE(same(Impulse(effect("pop", 1, {}, {}, 3.0), 0), Impulse(effect("pop", 1, {}, {}, 1.0), 0)));

    // Pan -1 is the left only; centre is both at 0.7071 of the gain; gain scales.
    Impulse left(effect("click", 0, 0.5, {}, -1.0), 0), centre(effect("click", 0, 0.5), 0);
    float leftGain = static_cast<float>(std::cos(0.0) * 0.5), centreGain = static_cast<float>(std::cos(M_PI / 4) * 0.5);
    bool sounded = false;
    for (std::size_t i = 0; i < left.samples.size(); ++i) {
        EXPECT_EQ(left.samples[i][1], 0.0f);
        EXPECT_EQ(centre.samples[i][0], centre.samples[i][1]);
        // Both carry the same mono part: the ratio of their left samples is the ratio of the gains.
        if (std::fabs(left.samples[i][0]) > 1e-3f) {
            sounded = true;
            EXPECT_NEAR(centre.samples[i][0] / left.samples[i][0], centreGain / leftGain, 1e-5);
        }
    }
    EXPECT_TRUE(sounded);
}

TEST(Impulse, SeedsFollowTimeAndPlace) {
    auto samplesOf = [](const std::string& kind, double at, std::size_t index) { return Impulse(effect(kind, at), index).samples; };
    // Noise depends on the place in the effect list; a pop has none.
    EXPECT_NE(samplesOf("click", 1, 0), samplesOf("click", 1, 1));
    EXPECT_EQ(samplesOf("pop", 1, 0), samplesOf("pop", 1, 1));
    EXPECT_NE(samplesOf("tick", 1, 0), samplesOf("tick", 2, 0));
    EXPECT_EQ(samplesOf("whoosh", 1, 3), samplesOf("whoosh", 1, 3));

    // A double-click: a click at 0.92 of the gain, then 2976 frames later one 8 % higher
    // at the full gain with its own noise.
    Impulse twice(effect("doubleclick", 0), 0), first(effect("click", 0, 0.92), 0);
    for (std::size_t i = 0; i < 1344; ++i) EXPECT_EQ(twice.samples[i], first.samples[i]) << i;
    for (std::size_t i = 1344; i < 2976; ++i) EXPECT_EQ(twice.samples[i][0], 0.0f);
    EXPECT_NE(twice.samples[2977][0], 0.0f);
}

} // namespace
} // namespace velbo
