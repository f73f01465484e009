// Playback on a manual clock with fake sound players and a hand-fired display link:
// where play starts, waiting for sound, the end and the loop, which players are heard,
// the drift rule, seeking and the scene under the playhead.
#include "support/PlaybackFakes.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

// Drives a StudioModel through play, pause, seek and loop changes on a clock that stands still
// until a test advances it, so results can be checked as exact frames. The rig's timeline has 600
// frames at 60 per second, which makes 599 the last one. A test sets the model's properties first
// and then calls play, which fixes the start frame, the range and the players from them. After
// that, ticks of the fake display link move the playhead and correct the sound. MonitorRig adds a
// programme player and separate lane players for the tests about what is heard.
TEST(PlaybackControl, PlayStartsAtThePlayheadOrWhereTheRangeBegins) {
    struct Case {
        const char* name;
        std::int64_t index;
        bool loop, inWorkArea;
        ClosedRange area;
        std::int64_t start;
        std::optional<ClosedRange> range;
    };
    // A playhead on the last frame has nothing left to play, so it goes back to the start of the
    // range: 599 to 0, or 200 to 100 in the looped area. The area is clamped before the playhead
    // is compared with it: {-20, 900} becomes {0, 599}, and 50 then lies inside and stays.
    const Case cases[] = {
        {"mid timeline", 10, false, false, {0, 0}, 10, std::nullopt},
        {"last frame of the timeline starts over", 599, false, false, {0, 0}, 0, std::nullopt},
        {"inside the area with loop", 150, true, false, {100, 200}, 150, ClosedRange{100, 200}},
        {"last frame of the area with loop", 200, true, false, {100, 200}, 100, ClosedRange{100, 200}},
        {"before the area", 50, false, true, {100, 200}, 100, ClosedRange{100, 200}},
        {"area past the end is clamped", 50, false, true, {-20, 900}, 50, ClosedRange{0, 599}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackRig rig;
        rig.model.index.set(c.index);
        rig.model.loop.set(c.loop);
        rig.model.area.set(c.area);
        rig.model.play(c.inWorkArea);
        EXPECT_TRUE(rig.model.playing());
        EXPECT_EQ(rig.model.index(), c.start);
        ASSERT_TRUE(rig.model.clock);
        EXPECT_EQ(rig.model.clock->start.frame, c.start);
        // Without loop or work area the range stays empty rather than spanning the whole timeline.
        EXPECT_EQ(rig.model.clock->playbackRange, c.range);
        EXPECT_EQ(rig.model.pacer->activeFPS(), 60);
    }
}

TEST(PlaybackControl, PlayIsRefusedWithoutAReadyProject) {
    struct Case {
        const char* name;
        std::function<void(StudioModel&)> setUp;
    };
    const Case cases[] = {
        {"library shown", [](StudioModel& m) { m.showLibrary.set(true); }},
        {"no project", [](StudioModel& m) { m.info.set(std::nullopt); }},
        {"loading", [](StudioModel& m) { m.loading.set(true); }},
        {"failure", [](StudioModel& m) { m.failure.set("boom"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackRig rig;
        // Each case changes one property of a rig that would otherwise play, so the refusal can be
        // put down to that property.
        c.setUp(rig.model);
        rig.model.play(false);
        // A refused play is not remembered, unlike one that waits for sound, where playRequested
        // stays true.
        EXPECT_FALSE(rig.model.playRequested());
        EXPECT_FALSE(rig.model.clock);
    }
}

TEST(PlaybackControl, PlayWhileTheSoundIsPreparedOnlyWaits) {
    PlaybackRig rig;
    rig.model.preparingSound.set(true);
    rig.model.play(false);
    EXPECT_TRUE(rig.model.waitingForSound());
    EXPECT_FALSE(rig.model.playing());
    EXPECT_FALSE(rig.model.clock);
    // Waiting creates neither a clock nor a display link, so the playhead cannot move before the
    // sound is ready.
    EXPECT_TRUE(rig.links.made.empty());
    EXPECT_TRUE(rig.model.playRequested());
    // Pausing withdraws the waiting request and still counts in pauseRevision, although nothing
    // was playing yet.
    rig.model.pause();
    EXPECT_FALSE(rig.model.waitingForSound());
    EXPECT_EQ(rig.model.pauseRevision, 1);
    // Once the sound is ready the load plays again.
    rig.model.preparingSound.set(false);
    rig.model.play(false);
    EXPECT_TRUE(rig.model.playing());
}

TEST(PlaybackControl, TicksMoveThePlayheadAndTheEndStopsOnTheLastFrame) {
    PlaybackRig rig;
    rig.model.index.set(590);
    rig.model.play(false);
    rig.tickAfter(0.1); // six frames
    EXPECT_EQ(rig.model.index(), 596);
    EXPECT_TRUE(rig.model.playing());
    // One more second would lead to 596 + 60 = 656, past the end, so the playhead is held at 599
    // and the clock and link are given up.
    rig.tickAfter(1);
    EXPECT_FALSE(rig.model.playing());
    EXPECT_EQ(rig.model.index(), 599);
    EXPECT_FALSE(rig.model.clock);
    EXPECT_FALSE(rig.links.last().alive);

    // Played in the work area without loop it stops on the area's last frame.
    rig.model.area.set({100, 130});
    rig.model.index.set(120);
    // The argument limits play to the work area without looping: 120 + 60 = 180 lies past 130, so
    // it stops there instead of returning to 100.
    rig.model.play(true);
    rig.tickAfter(1);
    EXPECT_FALSE(rig.model.playing());
    EXPECT_EQ(rig.model.index(), 130);
}

TEST(PlaybackControl, LoopReturnsToTheAreaStartAndRestartsTheSound) {
    PlaybackRig rig;
    auto programme = std::make_shared<FakePlayer>(rig.clock);
    rig.model.programPlayer = programme;
    rig.model.changeLoop(true, ClosedRange{120, 150});
    rig.model.index.set(140);
    rig.model.play(false);
    // Play moves the sound to the playhead before starting it: frame 140 at 60 per second is 2.333
    // s.
    EXPECT_NEAR(programme->currentTime(), 140.0 / 60, 1e-9);
    EXPECT_EQ(programme->plays, 1);
    // 140 + 60 = 200 is past 150. The overshoot is dropped, not carried into the next round, so
    // the playhead lands exactly on 120, which is 2.0 s for the sound.
    rig.tickAfter(1);
    EXPECT_TRUE(rig.model.playing());
    EXPECT_EQ(rig.model.index(), 120);
    EXPECT_NEAR(programme->currentTime(), 2.0, 1e-9);
    EXPECT_TRUE(programme->isPlaying());
    // One move comes from play and one from the return to the loop start.
    EXPECT_EQ(programme->moves, 2);
    rig.tickAfter(0.05); // three frames on from the loop start
    EXPECT_EQ(rig.model.index(), 123);

    // Loop turned off while playing the area: playback runs on past its end.
    rig.model.changeLoop(false);
    // The range is taken off the running clock without moving the playhead, so the next second
    // counts on from 123 to 183.
    EXPECT_FALSE(rig.model.clock->playbackRange);
    rig.tickAfter(1);
    EXPECT_TRUE(rig.model.playing());
    EXPECT_EQ(rig.model.index(), 183);
}

TEST(PlaybackControl, TheProgrammeIsHeardUnlessTheMonitorSettingsAskForLanes) {
    using Heard = std::vector<std::string>;
    struct Case {
        const char* name;
        bool reference;
        std::function<void(StudioModel&)> setUp;
        Heard heard;
    };
    // The programme is heard while no lane differs from the plain mix. A level other than 1, a
    // mute, a solo or a reference sound switches to the separate lanes. A solo on a lane that has
    // no player silences nobody, but it still leaves the programme for the lanes.
    const Case cases[] = {
        {"all at level 1", false, [](StudioModel&) {}, {"programme"}},
        {"one lane at half level", false, [](StudioModel& m) { m.levels.set({{AudioLane::voice, 0.5}}); }, {"人声", "音乐"}},
        {"a level of exactly 1 still takes the programme", false, [](StudioModel& m) { m.levels.set({{AudioLane::voice, 1.0}}); }, {"programme"}},
        {"a muted lane", false, [](StudioModel& m) { m.mutedLanes.set({AudioLane::music}); }, {"人声"}},
        {"a reference sound stays silent", true, [](StudioModel&) {}, {"人声", "音乐"}},
        {"solo on the reference lane", true, [](StudioModel& m) { m.solo.set(AudioLane::effects); }, {"音效"}},
        {"solo on a muted lane", false, [](StudioModel& m) {
             // Solo wins over mute on the same lane: the music is heard although muted, and the
             // voice is silent because it is not the solo lane.
             m.mutedLanes.set({AudioLane::music});
             m.solo.set(AudioLane::music);
         }, {"音乐"}},
        {"solo on a lane without a player", false, [](StudioModel& m) { m.solo.set(AudioLane::master); }, {"人声", "音乐"}},
        {"all muted", false, [](StudioModel& m) { m.muted.set(true); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig(c.reference);
        c.setUp(rig.model);
        rig.model.play(false);
        EXPECT_EQ(rig.heard(), c.heard);
        for (auto& player : rig.model.monitoring) EXPECT_TRUE(player->isPlaying());
    }
}

TEST(PlaybackControl, LaneVolumesFollowTheLevelsAndMeasuringSilencesEveryone) {
    MonitorRig rig(false);
    rig.model.levels.set({{AudioLane::voice, 0.5}});
    rig.model.play(false);
    EXPECT_FLOAT_EQ(rig.lanes[AudioLane::voice]->level, 0.5f);
    EXPECT_EQ(rig.lanes[AudioLane::music]->volumeWrites, 0); // already at its target
    // A steady tick writes no volume.
    rig.tickAfter(1.0 / 60);
    // The single write dates from play; the tick finds the voice already at 0.5 and leaves it.
    EXPECT_EQ(rig.lanes[AudioLane::voice]->volumeWrites, 1);

    MonitorRig measured(false);
    measured.model.measuring = true;
    measured.model.play(false);
    // The programme is still the chosen player while measuring. It is silenced through its level,
    // so heard() lists it even at 0.
    EXPECT_EQ(measured.heard(), std::vector<std::string>{"programme"});
    EXPECT_EQ(measured.programme->level, 0.0f);
}

TEST(PlaybackControl, PlayersOffByMoreThanHalfASecondAreAllRepositionedTogether) {
    MonitorRig rig(false);
    rig.model.levels.set({{AudioLane::voice, 0.5}});
    rig.model.index.set(60);
    rig.model.play(false);
    auto& voice = *rig.lanes[AudioLane::voice];
    auto& music = *rig.lanes[AudioLane::music];
    // Started together on the first player's device clock.
    ASSERT_TRUE(voice.startedAt && music.startedAt);
    EXPECT_DOUBLE_EQ(*voice.startedAt, 50.01);
    EXPECT_DOUBLE_EQ(*music.startedAt, 50.01);
    EXPECT_EQ(voice.moves, 1);

    // voiceOff is how many seconds the voice is put away from its proper place, and moves is the
    // total count expected after the tick.
    struct Step {
        double voiceOff;
        int moves;
    };
    // Offsets of 0.4 either way are tolerated, so the count stays at the 1 from play. At 0.6 both
    // players are moved, including the music, which was exactly in place; moving one alone could
    // leave the two out of step.
    for (Step step : {Step{0.4, 1}, Step{-0.4, 1}, Step{0.6, 2}}) {
        SCOPED_TRACE(step.voiceOff);
        rig.clock->advance(0.5);
        const double t = rig.model.clock->time(rig.clock->now());
        // Placing a fake by hand does not count as a move, so moves shows the model's own
        // corrections.
        voice.place(t + step.voiceOff);
        music.place(t);
        // The link is fired at the same clock time that t was read from, so the offset the model
        // sees is exactly the one set above.
        rig.links.last().fire(0, rig.clock->now());
        EXPECT_EQ(voice.moves, step.moves);
        EXPECT_EQ(music.moves, step.moves);
        EXPECT_TRUE(voice.playingNow && music.playingNow);
    }
    EXPECT_DOUBLE_EQ(voice.currentTime(), music.currentTime());

    // A player that stopped is restarted too.
    voice.pause();
    // The voice is put back in its proper place first, so there is no drift and being stopped is
    // the sole reason for the correction.
    voice.place(rig.model.clock->time(rig.clock->now()));
    rig.links.last().fire(0, rig.clock->now());
    EXPECT_TRUE(voice.playingNow);
    EXPECT_EQ(music.moves, 3);

    // Pausing stops what was heard and keeps its place.
    rig.model.pause();
    EXPECT_FALSE(voice.playingNow || music.playingNow);
    EXPECT_TRUE(rig.model.monitoring.empty());
}

TEST(PlaybackControl, SeekPausesAndClampsToTheTimeline) {
    PlaybackRig rig;
    // Playing first lets the first seek show that it pauses.
    rig.model.play(false);
    const struct {
        std::int64_t to, at;
    } cases[] = {{-5, 0}, {10000, 599}, {42, 42}};
    for (auto c : cases) {
        rig.model.seek(c.to);
        EXPECT_EQ(rig.model.index(), c.at);
        EXPECT_FALSE(rig.model.playing());
    }
    // Nothing moves while loading.
    rig.model.loading.set(true);
    rig.model.seek(7);
    // The playhead is still at 42 from the last case, so the seek to 7 was ignored rather than put
    // off.
    EXPECT_EQ(rig.model.index(), 42);
}

TEST(PlaybackControl, TheActiveSceneStartsWithinATenMillionthOfASecond) {
    // The two numbers are start and length in seconds: b starts at 2, lasts 3 and meets c at 5.
    const std::vector<RuzodiProject::Scene> scenes = {{"a", "A", 0, 2}, {"b", "B", 2, 3}, {"c", "C", 5, 5}};
    const struct {
        double time;
        // 4.99999995 is 0.00000005 s short of 5 and already counts as scene 2, while 4.9999 is
        // 0.0001 s short and stays in scene 1. The tolerance keeps rounding in a frame's time from
        // showing the previous scene.
        int scene;
    } cases[] = {{0, 0}, {1.9, 0}, {2, 1}, {4.9999, 1}, {4.99999995, 2}, {5, 2}, {9, 2}};
    for (auto c : cases) EXPECT_EQ(StudioModel::activeScene(scenes, c.time), c.scene) << c.time;
    // An empty list also gives 0, so the result is not proof that a scene exists at that index. A
    // time before the first scene gives 0 as well.
    EXPECT_EQ(StudioModel::activeScene({}, 3), 0);
    EXPECT_EQ(StudioModel::activeScene({{"late", "L", 4, 1}}, 1), 0);

    PlaybackRig rig;
    rig.model.info.set(tenSecondFilm(scenes));
    // Frame 300 at 60 per second is 5 s, where scene c begins.
    rig.model.index.set(300);
    EXPECT_EQ(rig.model.active(), 2);
}

} // namespace
} // namespace velbo::test
