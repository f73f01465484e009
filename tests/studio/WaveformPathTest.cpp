/*
 * Checks how loudness bins become the vertical strokes of a waveform, and when a finished waveform
 * is reused. A bin holds a peak, a sum of squares and a sample count; WaveformPath gathers the
 * bins of the visible span into columns and makes two sets of segments, peaks from the largest
 * magnitude and body from the RMS level. WaveformCache::key() works out a lane's rectangle and
 * visible span from the window and layout, and path() rebuilds a lane's entry when that key
 * differs from the stored one.
 */
#include "studio/timeline/LaneLayout.hpp"
#include "studio/timeline/TimelineWindow.hpp"
#include "studio/timeline/WaveformCache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velbo;

namespace {

constexpr float noPeak = std::numeric_limits<float>::quiet_NaN();
constexpr float endless = std::numeric_limits<float>::infinity();

// A column whose RMS level equals its peak (100 samples of that magnitude).
WaveformBin steady(float level) { return {level, level * level * 100, 100}; }

// Half of each segment's length, to a millionth of a point.
std::vector<double> halves(const std::vector<WaveformPath::Segment>& segments) {
    std::vector<double> list;
    // Rounding removes float noise, so the tests can compare lengths with plain literals such as
    // 12.2.
    for (const auto& s : segments) list.push_back(std::round((s.bottom - s.top) / 2 * 1e6) / 1e6);
    return list;
}

const Rect lane{0, 100, 800, 30};

} // namespace

TEST(WaveformPath, DegenerateInputDrawsNothing) {
    const std::vector<WaveformBin> loud(10, steady(1));
    struct Case {
        const char* name;
        std::vector<WaveformBin> bins;
        Rect rect;
        double from, to;
    };
    // Apart from the first case the bins are at full scale, so an empty path comes from the span
    // or the rectangle and not from silence. Both from and to are fractions of the whole
    // programme.
    const Case cases[] = {
        {"no bins", {}, lane, 0, 1},
        {"from = to", loud, lane, 0.5, 0.5},
        {"from after to", loud, lane, 0.7, 0.2},
        {"span wholly past the end", loud, lane, 1.2, 2},
        {"span not a number", loud, lane, std::nan(""), 1},
        {"2 points wide", loud, {0, 100, 2, 30}, 0, 1},
        {"4 points tall", loud, {0, 100, 800, 4}, 0, 1},
        {"infinitely wide", loud, {0, 100, std::numeric_limits<double>::infinity(), 30}, 0, 1},
    };
    for (const auto& c : cases) {
        WaveformPath path(c.bins, c.rect, c.from, c.to);
        EXPECT_TRUE(path.peaks.empty() && path.body.empty()) << c.name;
    }
}

TEST(WaveformPath, ColumnsEveryTwoAndAHalfPoints) {
    struct Case {
        double width;
        std::vector<double> xs;
    };
    // The width is divided into as many columns as fit at 2.5 points, which are then stretched to
    // fill it, with a segment in the middle of each. A width of 11 holds 4 columns of 2.75, so the
    // first is at 10 + 1.375 = 11.375.
    const Case cases[] = {
        {2.5, {11.25}},
        {10, {11.25, 13.75, 16.25, 18.75}},
        {11, {11.375, 14.125, 16.875, 19.625}},
    };
    const std::vector<WaveformBin> loud(3, steady(1));
    for (const auto& c : cases) {
        WaveformPath path(loud, {10, 0, c.width, 30}, 0, 1);
        std::vector<double> xs;
        for (const auto& s : path.peaks) xs.push_back(s.x);
        ASSERT_EQ(xs.size(), c.xs.size()) << c.width;
        for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_DOUBLE_EQ(xs[i], c.xs[i]) << c.width;
        EXPECT_EQ(path.body.size(), c.xs.size());
    }
}

TEST(WaveformPath, LevelsBecomeHalfLengthsAboutTheMiddle) {
    struct Case {
        const char* name;
        WaveformBin bin;
        std::optional<double> peak, body; // half lengths; none for no segment
        // The half scale cases need a wider tolerance, since their factor of 0.76 is a rounded
        // value.
        double tolerance = 1e-9;
    };
    // In a lane 30 points tall a level reaches 13 points from the middle at most, less 0.8, so
    // full scale gives 12.2. Quiet levels above the floor still get 0.1, while those under it get
    // no segment. Peak and body are judged apart: an infinite peak drops its own segment, but
    // squares of 25 over 100 samples still give an RMS of 0.5.
    const Case cases[] = {
        {"full scale", steady(1), 12.2, 12.2},
        {"over full scale counts as full", steady(3), 12.2, 12.2},
        {"half scale", steady(0.5), 13 * 0.76 - 0.8, 13 * 0.76 - 0.8, 0.05},
        {"just audible", steady(0.0015), 0.1, 0.1},
        {"silent", steady(0), std::nullopt, std::nullopt},
        {"under the floor", steady(0.0009f), std::nullopt, std::nullopt},
        {"infinite peak", {endless, 25, 100}, std::nullopt, 13 * 0.76 - 0.8, 0.05},
        {"peak not a number", {noPeak, 100, 100}, std::nullopt, 12.2},
        {"squares not a number", {1, noPeak, 100}, 12.2, std::nullopt},
        {"infinite squares", {1, endless, 100}, 12.2, std::nullopt},
        {"no samples", {1, 100, 0}, 12.2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 2.5 makes exactly one column, so each list has one segment or none.
        WaveformPath path({c.bin}, {0, 100, 2.5, 30}, 0, 1);
        for (auto [segments, expected] : {std::pair{&path.peaks, c.peak}, std::pair{&path.body, c.body}}) {
            ASSERT_EQ(segments->size(), expected ? 1u : 0u);
            if (!expected) continue;
            const auto& s = segments->front();
            EXPECT_NEAR((s.bottom - s.top) / 2, *expected, c.tolerance);
            // The lane runs from 100 to 130, so segments must be symmetrical about 115.
            EXPECT_DOUBLE_EQ((s.top + s.bottom) / 2, 115);
        }
    }
}

TEST(WaveformPath, ColumnsReadTheBinsOfTheVisibleSpan) {
    // The first half of the programme silent, the second loud.
    std::vector<WaveformBin> bins(50, steady(0));
    // Growing the vector keeps the 50 silent bins and appends 50 loud ones, which puts the change
    // at fraction 0.5.
    bins.resize(100, steady(1));
    // The lane has 800 / 2.5 = 320 columns whatever the span, so the loud half alone fills them
    // all, and over the whole programme it fills 160.
    EXPECT_EQ(WaveformPath(bins, lane, 0.5, 1).peaks.size(), 320u);
    EXPECT_TRUE(WaveformPath(bins, lane, 0, 0.5).peaks.empty());
    EXPECT_EQ(WaveformPath(bins, lane, 0, 1).peaks.size(), 160u); // a gap where it is silent
    // A column takes the largest peak of its bins, passing over a NaN.
    WaveformPath mixed({{noPeak, 0, 0}, steady(0.0015), steady(1), {noPeak, 0, 0}}, {0, 100, 2.5, 30}, 0, 1);
    EXPECT_EQ(halves(mixed.peaks), std::vector<double>{12.2});
    // More columns than bins repeat the one bin.
    WaveformPath repeated({steady(1)}, {0, 100, 25, 30}, 0, 1);
    EXPECT_EQ(halves(repeated.peaks), std::vector<double>(10, 12.2));
}

TEST(WaveformPath, CacheKeepsEachLanesPathUntilItsKeyChanges) {
    const TimelineWindow whole{10, 800, 1, 0};
    LaneLayout layout;
    // The sound lanes start at y = 135 and are 30 points tall, with 34 from one to the next, so
    // the lane at index 1 is at 169.
    layout.sounds = 135;
    // Loud bins give a half length of 12.2 and quiet ones 0.1, so the length that comes back tells
    // which bins a cached path was built from.
    const std::vector<WaveformBin> loud(100, steady(1)), quiet(100, steady(0.0015));

    auto key = WaveformCache::key("voice-1", 1, whole, layout);
    EXPECT_EQ(key, (WaveformCache::Key{"voice-1", {0, 169, 800, 30}, 0, 1}));
    // The rectangle and span are cut to the part of the window inside the timeline. This window
    // shows -1.25 ... 1.25 seconds, so time 0 is at x = 400 and the span ends at 1.25 / 10 =
    // 0.125.
    EXPECT_EQ(WaveformCache::key("v", 0, {10, 800, 4, -1.25}, layout),
              (WaveformCache::Key{"v", {400, 135, 400, 30}, 0, 0.125}));
    EXPECT_EQ(WaveformCache::key("v", 0, {10, 800, 4, 8.75}, layout),
              (WaveformCache::Key{"v", {0, 135, 400, 30}, 0.875, 1}));

    WaveformCache cache;
    // A lane without bins yet stores nothing, so its path comes with its bins.
    EXPECT_TRUE(cache.path(AudioLane::voice, key, {}).peaks.empty());
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(halves(cache.path(AudioLane::voice, key, loud).peaks).front(), 12.2);
    // The same key reuses the path, whatever bins come.
    EXPECT_EQ(halves(cache.path(AudioLane::voice, key, quiet).peaks).front(), 12.2);
    // Another lane has its own entry.
    EXPECT_EQ(halves(cache.path(AudioLane::music, key, quiet).peaks).front(), 0.1);
    // Entries are stored by lane name, so a changed key replaces its lane's path instead of adding
    // another.
    EXPECT_EQ(cache.entries.size(), 2u);
    EXPECT_TRUE(cache.entries.contains("voice") && cache.entries.contains("music"));
    // Zooming in by 2 at the same origin narrows the span: rebuilt.
    auto zoomed = WaveformCache::key("voice-1", 1, {10, 800, 2, 0}, layout);
    EXPECT_EQ(zoomed.to, 0.5);
    EXPECT_EQ(halves(cache.path(AudioLane::voice, zoomed, quiet).peaks).front(), 0.1);
    // So does another sound in the lane, or the smallest move of the window.
    EXPECT_EQ(halves(cache.path(AudioLane::voice, WaveformCache::key("voice-2", 1, {10, 800, 2, 0}, layout), loud).peaks)
                  .front(),
              12.2);
    // Keys are compared exactly, so even a billionth of a second counts as a move. The quiet
    // length shows that the loud path was not reused.
    auto nudged = WaveformCache::key("voice-2", 1, {10, 800, 2, 1e-9}, layout);
    EXPECT_EQ(halves(cache.path(AudioLane::voice, nudged, quiet).peaks).front(), 0.1);
}
