/*
 * Checks the small value types behind the preview, mostly with tables of inputs and expected
 * results: seconds to frames, picture width, clock, buffer, memory limit, scene boundaries and
 * transport keys. Times are passed in as plain numbers, so no main loop or fake source is needed
 * and each result can be worked out by hand. The clock tests fill in the fields themselves and
 * then call sync() and reached(). Both calls can change the clock, so their order within a test
 * matters. The buffer test likewise walks one buffer through a series of states.
 */
#include "studio/preview/FrameTimeline.hpp"
#include "studio/preview/PlaybackClock.hpp"
#include "studio/preview/PrefetchBuffer.hpp"
#include "studio/preview/PrefetchPolicy.hpp"
#include "studio/preview/PreviewFormat.hpp"
#include "studio/preview/SceneNavigation.hpp"
#include "studio/model/TransportKey.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace velbo;
using Frames = std::vector<std::int64_t>;

TEST(FrameTimeline, NearestFrameRoundsHalvesAwayAndClamps) {
    struct Case {
        double fps;
        std::int64_t count;
        double seconds;
        std::int64_t frame;
    };
    // At 2 fps, 1.25 s is 2.5 frames and gives 3, where rounding to even would give 2. Infinity
    // lands on the last frame and NaN on the first, while an empty grid has no frame to name and
    // returns -1.
    for (const Case& c : std::vector<Case>{
             {60, 0, 1, -1},    // empty grid
             {60, 600, -3, 0},  // before the start
             {60, 600, 99, 599}, // past the end
             {2, 10, 1.25, 3},  // exactly 2.5 frames
             {60, 600, 1.0, 60},
             {60, 600, std::numeric_limits<double>::infinity(), 599},
             {60, 600, std::nan(""), 0},
         }) {
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((FrameTimeline{c.fps, c.count}.frame(c.seconds)), c.frame) << c.seconds;
    }
}

TEST(FrameTimeline, SpanCoversFramesStartingInsideNeverEmpty) {
    FrameTimeline timeline{60, 600};
    // A span without length still yields the frame at its start, so callers get at least one
    // frame.
    EXPECT_EQ(timeline.frames(1.0, 1.0), (ClosedRange{60, 60}));
    // Frame 60 starts exactly at 1 s, which is the end of the span, so 59 is the last one inside.
    EXPECT_EQ(timeline.frames(0, 1), (ClosedRange{0, 59}));
    // 1e-7 frames early still belongs to the frame.
    EXPECT_EQ(timeline.frames(2.0 - 1e-7 / 60, 3).lower, 120);
}

TEST(PreviewFormat, FitsIntoUltraHDByTheLongSide) {
    struct Case {
        std::int64_t setting;
        double width, height;
        std::optional<std::int64_t> expected;
    };
    // The result is a width, while the setting applies to the long side within 3840 by 2160,
    // turned for portrait. A 1440x1080 picture is held by the height of 2160, and 2160 * 4 / 3
    // gives 2880. At 100x10000 the height becomes 3840 and the width 38.4, cut to 38. A setting of
    // 0 gives no width.
    for (const Case& c : std::vector<Case>{
             {3840, 1920, 1080, 3840},
             {3840, 1080, 1920, 2160},
             {3840, 1440, 1080, 2880},
             {3840, 2560, 1080, 3840},
             {3840, 100, 10000, 38},
             {3840, 10000, 1, 3840},
             {0, 1920, 1080, std::nullopt},
             {1280, 1920, 1080, 1280},
         }) {
        EXPECT_EQ(PreviewFormat::width(c.setting, c.width, c.height), c.expected) << c.width << "x" << c.height;
    }
}

TEST(PlaybackClock, FollowsTheSoundWithinTolerance) {
    auto clockAt = [](double fps) {
        PlaybackClock clock;
        // A hundred seconds of frames at either rate, so a sound time of 100.0 is the end of the
        // film.
        clock.timeline = {fps, static_cast<std::int64_t>(fps * 100)};
        clock.start = {10.0, 60};
        clock.highestFrame = 60;
        return clock;
    };
    using Kind = PlaybackClock::AudioSync::Kind;
    struct Case {
        double fps;
        double drift;
        Kind kind;
    };
    // At display time 11 the 60 fps clock reads 2 s.
    for (const Case& c : std::vector<Case>{
             {60, 0.010, Kind::inSync},
             {60, -0.014, Kind::inSync},
             {60, 0.030, Kind::corrected},
             {60, 0.6, Kind::ignored},
             {24, 0.020, Kind::inSync}, // 20.8 ms at 24 fps
             {24, 0.022, Kind::corrected},
         }) {
        PlaybackClock clock = clockAt(c.fps);
        // The clock starts at frame 60 at display time 10. That frame is 1 s in at 60 fps but 2.5
        // s in at 24 fps, and one more second has passed by 11.
        double expected = 60 / c.fps + 1;
        auto result = clock.sync(expected + c.drift, 11.0);
        // Half a frame at 24 fps is 20.8 ms, so 20 ms passes and 22 ms is corrected. At 60 fps
        // half a frame would be 8.3 ms, yet 14 ms still counts as in sync. A drift of 0.6 s is too
        // large to follow and leaves the clock alone.
        EXPECT_EQ(result.kind, c.kind) << c.fps << " " << c.drift;
        if (c.kind == Kind::corrected) {
            EXPECT_NEAR(result.drift, c.drift, 1e-9);
            // The correction has moved the clock by the whole drift, so the same sound time now
            // agrees with it.
            EXPECT_EQ(clock.sync(expected + c.drift, 11.0).kind, Kind::inSync);
        } else {
            EXPECT_EQ(clock.start.time, 10.0);
        }
    }
    PlaybackClock clock = clockAt(60);
    EXPECT_EQ(clock.sync(100.0, 11.0).kind, Kind::ignored); // exactly the end
    EXPECT_EQ(clock.sync(std::nan(""), 11.0).kind, Kind::ignored);
}

TEST(PlaybackClock, RangeWidenedByOneFrameForSoundTimes) {
    using Kind = PlaybackClock::AudioSync::Kind;
    // Frames 100 to 200 widened by one frame run from 99 / 60 = 1.65 s to 201 / 60 = 3.35 s, and
    // the four times lie 10 ms to either side of those limits.
    for (auto [audio, used] : std::vector<std::pair<double, bool>>{{1.66, true}, {1.64, false}, {3.34, true}, {3.36, false}}) {
        PlaybackClock clock;
        clock.timeline = {60, 600};
        clock.playbackRange = ClosedRange{100, 200};
        clock.start = {0, 100};
                // Chosen so that the clock reads exactly `audio`. The drift is then zero and the
                // range alone decides the result.
                double at = audio - 100.0 / 60;
        EXPECT_EQ(clock.sync(audio, at).kind != Kind::ignored, used) << audio;
    }
}

TEST(PlaybackClock, ReachedFramesNeverStepBackAndLoopOrEnd) {
    using Kind = PlaybackClock::Reached::Kind;
    PlaybackClock clock;
    clock.timeline = {60, 600};
    clock.start = {0, 0};
    EXPECT_EQ(clock.reached(0.5, false).frame, 30);
    // A backward correction holds the picture until the clock catches up.
    EXPECT_EQ(clock.sync(0.5 - 0.1, 0.5).kind, PlaybackClock::AudioSync::Kind::corrected);
    // After the correction the clock reads 0.45 s, which is frame 27, but 30 has been reached and
    // is held. At 0.62 it reads 0.52 s, frame 31, and the picture moves on.
    EXPECT_EQ(clock.reached(0.55, false).frame, 30);
    EXPECT_EQ(clock.reached(0.62, false).frame, 31);
    EXPECT_EQ(clock.reached(20, false).kind, Kind::ended);

    // A clock started before its range counts as past the end.
    PlaybackClock ranged;
    ranged.timeline = {60, 600};
    ranged.playbackRange = ClosedRange{10, 20};
    ranged.start = {0, 5};
    ranged.highestFrame = 5;
    EXPECT_EQ(ranged.reached(0.01, false).kind, Kind::ended);
    EXPECT_EQ(ranged.reached(0.01, true).kind, Kind::looped);
    // Looping restarts the clock at the lower end of the range and sets the highest frame to
    // match. Counting begins at 0.01, so 2 / 60 s later the frame is 12.
    EXPECT_EQ(ranged.start.frame, 10);
    EXPECT_EQ(ranged.highestFrame, 10);
    EXPECT_EQ(ranged.reached(0.01 + 2.0 / 60, true).frame, 12);
}

TEST(PlaybackClock, UpcomingFramesInPlayingOrder) {
    struct Case {
        std::int64_t after, count;
        std::int64_t frames;
        bool loop;
        std::optional<ClosedRange> range;
        Frames expected;
    };
    // A playhead before the range starts at its lower end with or without looping, while one
    // behind it needs the loop to get any frames. Looping stops before it returns to `after`: from
    // 11 in 10 to 12 it gives 12 and 10. A range of one frame therefore has nothing upcoming.
    for (const Case& c : std::vector<Case>{
             {58, 6, 60, true, std::nullopt, {59, 0, 1, 2, 3, 4}},
             {58, 6, 60, false, std::nullopt, {59}},
             {5, 3, 60, true, ClosedRange{10, 20}, {10, 11, 12}},
             {5, 3, 60, false, ClosedRange{10, 20}, {10, 11, 12}},
             {25, 3, 60, true, ClosedRange{10, 20}, {10, 11, 12}},
             {25, 3, 60, false, ClosedRange{10, 20}, {}},
             {11, 6, 60, true, ClosedRange{10, 12}, {12, 10}},
             {7, 6, 60, true, ClosedRange{7, 7}, {}},
             {0, 6, 1, true, std::nullopt, {}},
             {3, 0, 60, true, std::nullopt, {}},
             {0, 6, 60, true, ClosedRange{-5, 900}, {1, 2, 3, 4, 5, 6}}, // range clamped to the grid
         }) {
        EXPECT_EQ(PlaybackClock::upcomingFrames(c.after, c.count, FrameTimeline{60, c.frames}, c.loop, c.range),
                  c.expected)
            << "after " << c.after;
    }
}

TEST(TransportKey, KeyCodesToTransportActions) {
    using Kind = TransportKey::Kind;
    struct Case {
        std::uint16_t code;
        bool shift;
        std::optional<TransportKey> expected;
    };
    // Shift replaces a step of 1 with the third argument, here 60, and changes nothing for the
    // play and start keys. A code outside the table gives no action.
    for (const Case& c : std::vector<Case>{
             {124, true, TransportKey{Kind::step, 60}},
             {123, false, TransportKey{Kind::step, -1}},
             {123, true, TransportKey{Kind::step, -60}},
             {49, true, TransportKey{Kind::togglePlay, 0}},
             {115, true, TransportKey{Kind::toStart, 0}},
             {119, false, TransportKey{Kind::toEnd, 0}},
             {36, false, std::nullopt},
         }) {
        EXPECT_EQ(TransportKey::from(c.code, c.shift, 60), c.expected) << c.code;
    }
}

TEST(PrefetchBuffer, KeepsOnlyTheListedFrames) {
    PrefetchBuffer<std::string> buffer;
    Frames all{3, 4, 5};
    // Each insert also drops held frames that its list leaves out, so passing the full list every
    // time keeps the earlier ones.
    for (auto i : all) buffer.insert("f" + std::to_string(i), i, all);
    EXPECT_EQ(buffer.take(9), std::nullopt);
    EXPECT_EQ(buffer.order(), (Frames{3, 4, 5}));

    // Besides dropping 4, trimming puts the held frames into the order of the list.
    buffer.trim({5, 3});
    EXPECT_EQ(buffer.order(), (Frames{5, 3}));
    EXPECT_FALSE(buffer.contains(4));
    EXPECT_EQ(buffer.nextMissing({4, 5, 6}), 4);
    EXPECT_EQ(buffer.nextMissing({5, 3}), std::nullopt);

    buffer.insert("f7", 7, {3, 6}); // not listed: nothing changes
    EXPECT_EQ(buffer.size(), 2u);
    buffer.insert("f6", 6, {6}); // listed: the others go
    EXPECT_EQ(buffer.order(), (Frames{6}));
    // Taking a frame removes it, unlike contains().
    EXPECT_EQ(buffer.take(6), "f6");
    EXPECT_TRUE(buffer.order().empty());

    buffer.insert("f1", 1, {1});
    buffer.trim({});
    EXPECT_EQ(buffer.size(), 0u);
    // Trimming, inserting and taking leave the generation alone. reset() raises it, which lets the
    // pump recognise results of jobs started before.
    EXPECT_EQ(buffer.generation(), 0u);
    buffer.insert("f1", 1, {1});
    buffer.reset();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.generation(), 1u);
}

TEST(PrefetchPolicy, FramesWithinTheMemoryBudget) {
    struct Case {
        std::int64_t width, height;
        bool playing;
        int expected;
    };
    // The count drops as the picture grows but stays at 1 or more, and small or unknown sizes stop
    // at 6. In the last case the product of the sides is 2^80, which does not fit into 64 bits and
    // must still come out as 1.
    for (const Case& c : std::vector<Case>{
             {3840, 2160, true, 3},
             {3840, 2160, false, 2},
             {1920, 1080, true, 6},
             {0, 0, true, 6},
             {7680, 4320, true, 1},
             {std::int64_t{1} << 40, std::int64_t{1} << 40, true, 1},
         }) {
        EXPECT_EQ(PrefetchPolicy::capacity(c.width, c.height, c.playing), c.expected) << c.width;
    }
}

TEST(SceneNavigation, BoundariesOfScenesAndLastingCues) {
    using Scene = RuzodiProject::Scene;
    FrameTimeline timeline{60, 600};
    struct Case {
        std::vector<Scene> scenes;
        std::vector<TimeEvent> cues;
        FrameTimeline timeline;
        Frames expected;
    };
    // The first and last frames are part of every result. A scene gives its start and its start
    // plus duration: 2 s and 3 s make 120 and 300. Cues hold an end time instead, and one without
    // an end adds nothing. Ends past the film move to 599, equal boundaries merge, and a scene
    // starting at NaN is skipped.
    for (const Case& c : std::vector<Case>{
             {{}, {}, {60, 1}, {0}},
             {{{"a", "A", 2.0, 3.0}}, {}, timeline, {0, 120, 300, 599}},
             {{{"a", "A", 2.00000001, 1.0}}, {}, timeline, {0, 120, 180, 599}},
             {{{"a", "A", -1, 2}, {"b", "B", 1, 2}}, {}, timeline, {0, 60, 180, 599}},
             {{}, {{"hit", 4, std::nullopt}, {"swell", 5, 99}}, timeline, {0, 300, 599}},
             {{{"a", "A", std::nan(""), 1}}, {{"x", 1, std::numeric_limits<double>::infinity()}}, timeline, {0, 60, 599}},
         }) {
        EXPECT_EQ(SceneNavigation::boundaries(c.scenes, c.timeline, c.cues), c.expected);
    }
}
