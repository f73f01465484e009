/*
 * Checks the conversion between seconds and points on the timeline and what is built on it:
 * zooming about the pointer, beat lines, time labels and picking frames. A TimelineWindow holds
 * the duration, the width in points, the zoom and the origin, which is the time at the left edge.
 * make() derives it from a frame timeline and a viewport; x(), time(), zoomOrigin() and beats()
 * then work from those four values. The origin may lie before 0 or leave space past the end,
 * because it is the middle of the window that has to stay inside the timeline.
 */
#include "studio/timeline/TimelineWindow.hpp"
#include "studio/timeline/Timestamp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velbo;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

} // namespace

TEST(TimelineWindow, BuildsFromTheViewportWithItsMiddleInsideTheTimeline) {
    struct Case {
        std::int64_t frames;
        double width, zoom, center;
        double origin, width1;
        double probe, x; // time probe is drawn at x
    };
    // The window spans duration / zoom, and its origin is centre * duration less half of that. For
    // 10 seconds at zoom 4 and centre 1 this is 10 - 1.25 = 8.75, which draws time 10 at (10 -
    // 8.75) * 800 / 2.5 = 400. The centre is limited to 0 ... 1 first, so 3 gives the same window
    // as 1.
    const Case cases[] = {
        {600, 800, 1, 0.5, 0, 800, 10, 800},
        {600, 800, 4, 0, -1.25, 800, 0, 400},
        {600, 800, 4, 1, 8.75, 800, 10, 400},
        {600, 800, 4, 3, 8.75, 800, 10, 400},   // a centre past the end: origin limited from above
        {600, 800, 4, -2, -1.25, 800, 0, 400},  // ... and before the start from below
        {600, 0, 1, 0.5, 0, 1, 10, 1},          // no width counts as one point
        {600, -5, 1, 0.5, 0, 1, 5, 0.5},
    };
    for (const auto& c : cases) {
        // The timeline is given as frames per second and frame count, so 600 frames at 60 last 10
        // seconds.
        auto window = TimelineWindow::make({60, c.frames}, c.width, {c.zoom, c.center, false});
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " centre " << c.center << " width " << c.width);
        EXPECT_EQ(window.duration, 10);
        EXPECT_EQ(window.width, c.width1);
        EXPECT_DOUBLE_EQ(window.origin, c.origin);
        EXPECT_DOUBLE_EQ(window.x(c.probe), c.x);
        EXPECT_DOUBLE_EQ(window.time(c.x), c.probe);
    }
}

TEST(TimelineWindow, ZoomOriginKeepsTheTimeUnderThePointer) {
    struct Case {
        TimelineWindow window;
        double x, to, origin;
    };
    const TimelineWindow whole{10, 800, 1, 0};
    // The time under the pointer is limited to the timeline before the new origin is found. At
    // zoom 4 from -1.25, x = 100 lies at -0.9375 and counts as 0, so at zoom 8 the origin is 0 -
    // 100 * 1.25 / 800 = -0.15625. The origin is then limited so that the middle of the window
    // stays inside: in the last case 10 - 0.0390625 would be too late and becomes 10 - 10 / 128.
    const Case cases[] = {
        {whole, 400, 2, 2.5},
        {whole, 0, 2, 0},
        {whole, 800, 2, 5},
        {whole, 400, 0.5, 0},  // below 1 counts as 1
        {whole, 400, notANumber, 0},
        {{10, 800, 4, -1.25}, 100, 8, -0.15625},   // a pointer before the start keeps time 0 there
        {{10, 800, 4, 8.75}, 800, 1, 0},           // zooming out to 1 stays within −D/2 ... D/2
        {{10, 800, 4, 9.5}, 200, 64, 10 - 10.0 / 128},  // limited from above: half a span past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.window.origin << " x " << c.x << " to " << c.to);
        EXPECT_DOUBLE_EQ(c.window.zoomOrigin(c.x, c.to), c.origin);
    }
}

TEST(TimelineWindow, BeatsOfTheTempoInsideTheWindow) {
    using Tempo = RuzodiProject::Tempo;
    struct Case {
        const char* name;
        std::optional<Tempo> tempo;
        TimelineWindow window;
        std::vector<double> downbeats;
        std::size_t count;
        double first, last;
    };
    const TimelineWindow tenSeconds{10, 800, 1, 0};
    // The values are beats per minute, the time of the first beat and beats per bar: a beat each
    // 0.5 seconds from 0.25, with a downbeat each 2 seconds.
    const Tempo tempo{120, 0.25, 4};
    // Beats start at the offset and include one exactly at the window's end, so an offset of 3
    // gives 3 ... 10, or 15 beats. Over 600 seconds in 800 points they would be 0.67 points apart,
    // too dense to draw. A tempo that gives no usable beat length, bar or index yields an empty
    // list.
    const Case cases[] = {
        {"whole timeline", tempo, tenSeconds, {0.25, 2.25, 4.25, 6.25, 8.25}, 20, 0.25, 9.75},
        {"zoomed in", tempo, {10, 800, 4, 2}, {2.25, 4.25}, 5, 2.25, 4.25},
        {"origin before the offset", Tempo{120, 3, 4}, tenSeconds, {3, 5, 7, 9}, 15, 3, 10},
        {"window before the start", tempo, {10, 800, 4, -2.5}, {}, 0, 0, 0},
        {"under 8 points apart", tempo, {600, 800, 1, 0}, {}, 0, 0, 0},
        {"no tempo", std::nullopt, tenSeconds, {}, 0, 0, 0},
        {"fractional bar", Tempo{120, 0, 3.5}, tenSeconds, {}, 0, 0, 0},
        {"empty bar", Tempo{120, 0, 0}, tenSeconds, {}, 0, 0, 0},
        {"negative bar", Tempo{120, 0, -4}, tenSeconds, {}, 0, 0, 0},
        {"bar past 64 bits", Tempo{120, 0, 1e300}, tenSeconds, {}, 0, 0, 0},
        {"bar not a number", Tempo{120, 0, notANumber}, tenSeconds, {}, 0, 0, 0},
        {"zero bpm", Tempo{0, 0, 4}, tenSeconds, {}, 0, 0, 0},
        {"negative bpm", Tempo{-120, 0, 4}, tenSeconds, {}, 0, 0, 0},
        {"bpm not a number", Tempo{notANumber, 0, 4}, tenSeconds, {}, 0, 0, 0},
        {"infinite beat", Tempo{1e-320, 0, 4}, tenSeconds, {}, 0, 0, 0},
        {"beat index past 64 bits", Tempo{120, -1e300, 4}, tenSeconds, {}, 0, 0, 0},
        {"offset not a number", Tempo{120, notANumber, 4}, tenSeconds, {}, 0, 0, 0},
        {"offset after the end", Tempo{120, 20, 4}, tenSeconds, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto beats = c.window.beats(c.tempo);
        ASSERT_EQ(beats.size(), c.count);
        if (beats.empty()) continue;
        // Exact comparison works here because quarters and halves of a second have exact binary
        // forms.
        EXPECT_EQ(beats.front().time, c.first);
        EXPECT_EQ(beats.back().time, c.last);
        std::vector<double> downbeats;
        for (const auto& beat : beats)
            if (beat.downbeat) downbeats.push_back(beat.time);
        EXPECT_EQ(downbeats, c.downbeats);
    }
}

TEST(TimelineWindow, BeatTimesAreProductsNotRunningSums) {
    // Beats whose length has no exact binary form: each time is its own product plus the
    // offset, so later beats do not drift.
    const RuzodiProject::Tempo tempo{173, 0.1, 4};
    // At 80000 points for 600 seconds the beats are about 46 points apart, well over the minimum
    // of 8. The window starts before the offset, so entry n is beat n.
    auto beats = TimelineWindow{600, 80000, 1, 0}.beats(tempo);
    ASSERT_GT(beats.size(), 1000u);
    const double beat = 60 / tempo.bpm;
    for (std::size_t n = 0; n < beats.size(); n += 97) {
        double product = beat * static_cast<double>(n);
        EXPECT_EQ(beats[n].time, product + tempo.offset) << n;
    }
}

TEST(TimelineWindow, TimestampsShowMinutesSecondsAndHundredths) {
    // Rounding to hundredths comes before the split into minutes and seconds, so 59.995 carries
    // over to 01:00.00. Minutes run past 99 without becoming hours.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00.00"},      {0.005, "00:00.01"},    {12.345, "00:12.35"},  {59.994, "00:59.99"},
        {59.995, "01:00.00"}, {61.5, "01:01.50"},     {599.99, "09:59.99"},  {6000.5, "100:00.50"},
        {notANumber, "--:--.--"},    {infinite, "--:--.--"},      {-infinite, "--:--.--"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(timestamp(seconds), text) << seconds;
    EXPECT_FALSE(timestamp(1e300).empty()); // saturates instead of overflowing
}

TEST(TimelineWindow, PointerAndSnappedTimesPickFramesOnTheGrid) {
    const FrameTimeline timeline{10, 100};
    struct Case {
        double seconds;
        std::int64_t pointer, snapped;
    };
    // At 10 frames per second the pointer takes the nearest frame, with halves going up, while
    // snapping takes the first frame at or after the time: 0.04 seconds is 0.4 frames, giving 0
    // and 1. Both are limited to 0 ... 99, and NaN gives 0.
    const Case cases[] = {
        {0, 0, 0},       {0.05, 1, 1},   {0.04, 0, 1},     {1.0, 10, 10},   {1.01, 10, 11},
        {1.0000000001, 10, 10}, // within a millionth of a frame snaps back
        {-0.05, 0, 0},   {9.96, 99, 99}, {100, 99, 99},    {1e300, 99, 99}, {notANumber, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeline.frame(c.seconds), c.pointer) << c.seconds;
        EXPECT_EQ(timeline.firstFrame(c.seconds), c.snapped) << c.seconds;
    }
}
