/*
 * Checks the analysis behind a sound review: finding quiet stretches, matching events to onsets,
 * writing the report as JSON, and running the whole analysis on small generated WAV files. The
 * first three work on plain values; the last tests build a one-track audio plan from a temporary
 * file, so the directory has to outlive the analysis.
 */
#include "engine/review/SoundReview.hpp"

#include "engine/base/RuzodiError.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using Interval = SoundReview::Interval;

// Levels come every 10 ms, so 50 quiet values make the half second that counts as a stretch and 49
// fall short. In the 200-value case the run would reach 3.0, but it is cut at 2.995.
TEST(SoundReview, QuietStretchesOfHalfASecond) {
    auto levels = [](int quiet, int loud) {
        std::vector<double> l(static_cast<std::size_t>(quiet), -80.0);
        l.insert(l.end(), static_cast<std::size_t>(loud), -10.0);
        return l;
    };
    EXPECT_TRUE(SoundReview::quiet(levels(49, 10), 0, 0.59).empty());
    EXPECT_EQ(SoundReview::quiet(levels(50, 10), 0, 0.6), (std::vector<Interval>{{0, 0.5}}));
    // A run to the end of the range ends at `to`.
    EXPECT_EQ(SoundReview::quiet(std::vector<double>(200, -120.0), 1, 2.995), (std::vector<Interval>{{1, 2.995}}));
    EXPECT_TRUE(SoundReview::quiet({}, 0, 1).empty());
}

TEST(SoundReview, EventsMeetTheNearestOnset) {
    // The events are deliberately out of order; results come back sorted by time. The one exactly
    // at `from` is kept.
    std::vector<TimeEvent> events{{"late", 1.0, {}}, {"start", 0.0, {}}, {"end", 2.0, {}}, {"tie", 0.5, {}}};
    auto aligned = SoundReview::alignment(events, {0.4, 0.6, 1.1}, 0, 2);
    ASSERT_EQ(aligned.size(), 3u); // the event at `to` is left out
    EXPECT_EQ(aligned[0].event, "start");
    EXPECT_EQ(aligned[0].nearestOnset, 0.4);
    EXPECT_EQ(aligned[1].event, "tie");
    EXPECT_EQ(aligned[1].nearestOnset, 0.4); // equally far: the earlier onset
    // The difference is onset minus event in milliseconds, (0.4 - 0.5) × 1000, so a negative value
    // means the sound comes before the event.
    EXPECT_NEAR(*aligned[1].deltaMs, -100, 1e-9);
    EXPECT_EQ(aligned[2].nearestOnset, 1.1);
    auto none = SoundReview::alignment(events, {}, 0, 2);
    // With no onsets the events are still listed, just without a match.
    ASSERT_EQ(none.size(), 3u);
    EXPECT_FALSE(none[0].nearestOnset);
    EXPECT_FALSE(none[0].deltaMs);
}

TEST(SoundReview, ReportJSON) {
    SoundReview::Report report;
    report.to = 2;
    report.samples = 96000;
    report.layers.push_back({"mix", false, std::nullopt, {0.5}});
    report.warnings = {"a/b"};
    // Keys are written in alphabetical order and unset optionals are left out, here the alignment
    // and the layer's peak. The slash in the warning is not escaped.
    EXPECT_EQ(report.json(), R"({"clippedSamples":0,"from":0,"layers":[{"onsets":[0.5],"reference":false,"role":"mix"}],)"
                             R"("sampleRate":48000,"samples":96000,"silences":[],"to":2,"warnings":["a/b"]})");
    report.alignment.emplace();
    // An alignment that was made but found nothing is written as an empty list, which readers can
    // tell from a missing key.
    EXPECT_NE(report.json().find(R"("alignment":[])"), std::string::npos);
    report.alignment->push_back({"cue", 1, std::nullopt, std::nullopt});
    EXPECT_NE(report.json().find(R"("alignment":[{"event":"cue","time":1}])"), std::string::npos);
}

TEST(SoundReview, RefusesEmptyPlansAndRanges) {
    // The range is reversed as well, so this also fixes the order of the checks: the plan comes
    // first.
    EXPECT_EQ(test::errorOf([] { SoundReview::analyze(AudioPlan::silent(), {}, 5, 1, {}, {}, false); }), "工程没有可分析的音轨");
    test::TempDir dir;
    AudioPlan plan = AudioPlan::renderedTrack(test::writeConstantWav(dir.path() / "a.wav", 2, 48000, 4800, 0.5f), AudioLane::voice);
    // Comparisons with NaN are false, so a check written only as `to <= from` would let these NaN
    // ranges through.
    for (auto [from, to] : std::vector<std::pair<double, double>>{{1, 1}, {-1, 1}, {NAN, 1}, {0, NAN}})
        EXPECT_EQ(test::errorOf([&] { SoundReview::analyze(plan, {}, from, to, {}, {}, false); }), "Invalid listen range");
}

TEST(SoundReview, WaveformRowsAndProgrammeRole) {
    test::TempDir dir;
    // 0.1 s at 0.25 then 0.1 s at 0.5: the row's first half reads 0.25, its second 0.5.
    std::vector<float> s(2 * 9600, 0.25f);
    // Samples are interleaved stereo, so 9600 floats are 4800 frames, or 0.1 s at 48000 Hz.
    std::fill(s.begin() + 9600, s.end(), 0.5f);
    AudioPlan plan = AudioPlan::renderedTrack(test::writeFloatWav(dir.path() / "a.wav", 2, 48000, s), AudioLane::voice);
    SoundReview review = SoundReview::analyze(plan, {}, 0, 0.2, std::nullopt, {}, true);
    ASSERT_EQ(review.waveforms.size(), 1u);
    const auto& row = review.waveforms[0];
    ASSERT_EQ(row.size(), 1440u);
    EXPECT_FLOAT_EQ(row[0], 0.25f);
    EXPECT_FLOAT_EQ(row[719], 0.25f);
    // Column 720 starts at frame 720 × 9600 / 1440 = 4800, exactly where the louder half begins,
    // so neither neighbour mixes the two levels.
    EXPECT_FLOAT_EQ(row[720], 0.5f);
    EXPECT_FLOAT_EQ(row[1439], 0.5f);
    EXPECT_EQ(review.spectrum.size(), 180u * 1440u);
    // The first layer is called "mix" even though the only track sits in the voice lane.
    EXPECT_EQ(review.report.layers[0].role, "mix");
    // The peak is relative to full scale: 0.5 gives about -6.02 dB.
    EXPECT_NEAR(*review.report.layers[0].peakDBFS, 20 * std::log10(0.5), 1e-6);
    EXPECT_FALSE(review.report.alignment);
}

} // namespace
} // namespace velbo
