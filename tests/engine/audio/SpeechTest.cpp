#include "engine/audio/AudioPlan.hpp"
#include "engine/audio/Speech.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

TEST(Speech, DepthRisesAndFallsAroundRegions) {
    Speech speech{{{48000, 96000}, {115000, 120000}}};
    struct Case {
        std::int64_t frame;
        float depth;
    } cases[] = {
        {0, 0.0f},           {48000 - 7200, 0.0f}, {48000 - 3600, 0.5f}, {48000, 1.0f},       {95999, 1.0f},
        {96000, 1.0f},       {96000 + 3600, 0.5f}, {96000 + 7200, 0.0f}, {200000, 0.0f},
        // Between two regions the nearer one counts.
        {115000 - 1800, 0.75f}, {108000, 1.0f - 7000.0f / 7200.0f}, {100000, 1.0f - 4000.0f / 7200.0f},
    };
    for (const Case& c : cases) {
        // The same frame gives the same depth whatever block it falls in.
        for (std::int64_t before : {0, 1, 5000}) {
            auto depth = speech.depth(c.frame - before, before + 3);
            ASSERT_EQ(depth.size(), static_cast<std::size_t>(before + 3));
            EXPECT_FLOAT_EQ(depth[static_cast<std::size_t>(before)], c.depth) << c.frame << " in a block from " << c.frame - before;
        }
    }
    EXPECT_EQ(Speech{}.depth(-100, 50), std::vector<float>(50, 0.0f));
}

// The regions found in a voice lane made of loud stretches [from, to) seconds (0.5 on
// the left channel only, so either channel counts) in a mix of `seconds`.
std::vector<Speech::Region> regions(const std::vector<std::pair<double, double>>& loud, double seconds) {
    test::TempDir dir;
    auto frames = static_cast<std::size_t>(std::llround(seconds * 48000));
    std::vector<float> samples(2 * frames, 0.0f);
    for (auto [from, to] : loud)
        for (auto i = static_cast<std::size_t>(std::llround(from * 48000)); i < static_cast<std::size_t>(std::llround(to * 48000)); ++i)
            samples[2 * i] = 0.5f;
    AudioPlan voice;
    AudioPlan::Clip clip;
    clip.lane = AudioLane::voice;
    clip.url = test::writeFloatWav(dir.path() / "voice.wav", 2, 48000, samples);
    clip.duration = seconds;
    voice.clips.push_back(clip);
    return Speech::detect(voice, seconds).regions;
}

TEST(Speech, DetectsRegionsAcrossShortPauses) {
    using R = Speech::Region;
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> loud;
        std::vector<R> expected;
    } cases[] = {
        {"pause of 0.3 s", {{1, 2}, {2.3, 3}}, {R{48000, 96000}, R{110400, 144000}}},
        {"pause of 0.2 s", {{1, 2}, {2.2, 3}}, {R{48000, 144000}}},
        {"burst of 20 ms", {{1, 1.02}}, {}},
        {"burst of 21 ms", {{1, 1.021}}, {R{48000, 49008}}},
        {"speech from the start", {{0.2, 1}}, {R{0, 48000}}},
        {"speech almost to the end", {{1, 3.8}}, {R{48000, 192000}}},
        {"silence", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(regions(c.loud, 4), c.expected) << c.name;
    // A silent voice lane in a mix shorter than one gap: still no region.
    EXPECT_TRUE(regions({}, 0.1).empty());
}

} // namespace
} // namespace velbo
