// The monitor operations (mute, solo, levels, reset) over players that record what they
// are told, what a reload keeps of them, and the real mixer under them: voices started
// together, a level changed while playing, a solo.
#include "support/LoadedProject.hpp"
#include "support/PlaybackFakes.hpp"

#include "studio/model/AudioVoice.hpp"

#include "engine/audio/GeneratedAudio.hpp"

#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace velbo::test {
namespace {

using Heard = std::vector<std::string>;
using Levels = std::map<AudioLane, double>;

// Finds the first sound on the lane and throws when there is none, so a case with a wrong lane
// fails instead of acting on nothing. The reference points into the model's current info, so fetch
// it again after info is replaced.
const StudioSound& soundOn(const StudioModel& model, AudioLane lane) {
    for (const auto& sound : model.info()->sounds)
        if (sound->lane() == lane) return *sound;
    throw std::logic_error("no sound on the lane");
}

// The monitor rig with its effects reference made of a synthesised clip peaking at 1.88,
// so that it auditions at half volume.
struct LoudReferenceRig : MonitorRig {
    TempDir dir;
    LoudReferenceRig() : MonitorRig(true) {
        AudioPlan::Clip clip;
        clip.lane = AudioLane::effects;
        clip.duration = 1;
        clip.generated = std::make_shared<GeneratedAudio>(std::vector<std::vector<float>>{{0.0f, 1.88f, 0.0f}}, 48000, dir.path());
        clip.url = clip.generated->url();
        ProjectInfo film = *model.info();
        // Swaps the last sound of the film, so this relies on MonitorRig(true) having put its
        // effects sound there. The film is a copy, and the model sees the swap only through the
        // info.set that follows.
        film.sounds.back() = std::make_shared<StudioSound>(AudioLane::effects, clip.url, true, false, std::vector{clip});
        model.info.set(film);
    }
    // A snapshot of what one player has been told so far. The defaulted comparison lets two
    // snapshots be matched whole, so a single extra call of a counted kind shows up.
    struct Counts {
        int plays, pauses, moves, volumeWrites;
        bool operator==(const Counts&) const = default;
    };
    std::vector<Counts> counts() const {
        std::vector<Counts> all;
        // The order is fixed, programme first and then the three lanes, because snapshots are
        // compared element by element.
        for (const auto& player : {programme, lanes.at(AudioLane::voice), lanes.at(AudioLane::music), lanes.at(AudioLane::effects)})
            all.push_back({player->plays, player->pauses, player->moves, player->volumeWrites});
        return all;
    }
    // Turns a name from heard() back into its player, going through the lane labels. An unknown
    // name gives nullptr, which the callers dereference unchecked, so the names in the table must
    // match the labels exactly.
    std::shared_ptr<FakePlayer> fake(const std::string& name) const {
        if (name == "programme") return programme;
        for (auto& [lane, player] : lanes)
            if (StudioSound::label(lane) == name) return player;
        return nullptr;
    }
};

// Each case runs on its own rig: settings first, then playback, then baselines, then the one
// operation under test. The checks afterwards compare both the model's settings and what the fake
// players recorded since the baselines.
TEST(LaneMonitor, TheOperationsOverRecordingPlayers) {
    using Act = std::function<void(StudioModel&)>;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Builds an operation that looks its sound up when it runs. The table is filled before any rig
    // exists, so the sound cannot be captured here.
    auto level = [](double value, AudioLane lane) {
        return [value, lane](StudioModel& m) { m.setLevel(value, soundOn(m, lane)); };
    };
    struct Case {
        const char* name;
        Act before; // monitor settings before playing
        Act act;
        Heard heard;
        std::map<AudioLane, float> volumes; // of lane players heard
        std::optional<AudioLane> solo;
        bool muted;
        std::set<AudioLane> mutedLanes;
        Levels levels;
        // Whether every heard player was sent to the playhead again; none: not looked at.
        std::optional<bool> restarted;
        bool untouched = false; // no player told anything
    };
    const Act none = [](StudioModel&) {};
    // Volumes of the effects reference are its level times the audition volume of 0.5: no level
    // gives 0.5, level 0.25 gives 0.125 and level 0.5 gives 0.25. The voice and music lanes play
    // at their level as it is, or at 1 without one. Out-of-range and NaN levels are clamped before
    // they are stored, so the levels column holds the clamped value.
    const Case cases[] = {
        {"a lane without a level plays at its audition volume", none,
         [](StudioModel& m) { m.toggleSolo(AudioLane::effects); }, {"音效"}, {{AudioLane::effects, 0.5f}},
         AudioLane::effects, false, {}, {}, true},
        {"level 0 keeps the lane heard at volume 0 without the programme", none, level(0, AudioLane::voice),
         {"人声", "音乐"}, {{AudioLane::voice, 0.0f}, {AudioLane::music, 1.0f}}, std::nullopt, false, {},
         {{AudioLane::voice, 0.0}}, std::nullopt},
        {"1.5 is stored as 1", none, level(1.5, AudioLane::music), {"人声", "音乐"}, {{AudioLane::music, 1.0f}},
         std::nullopt, false, {}, {{AudioLane::music, 1.0}}, std::nullopt},
        {"-0.2 is stored as 0", none, level(-0.2, AudioLane::music), {"人声", "音乐"}, {{AudioLane::music, 0.0f}},
         std::nullopt, false, {}, {{AudioLane::music, 0.0}}, std::nullopt},
        {"NaN is stored as 0", none, level(nan, AudioLane::music), {"人声", "音乐"}, {{AudioLane::music, 0.0f}},
         std::nullopt, false, {}, {{AudioLane::music, 0.0}}, std::nullopt},
        {"a plain lane's level under another solo keeps the solo and restarts nothing",
         [](StudioModel& m) { m.solo.set(AudioLane::music); }, level(0.5, AudioLane::voice), {"音乐"},
         {{AudioLane::music, 1.0f}}, AudioLane::music, false, {}, {{AudioLane::voice, 0.5}}, false},
        {"a reference lane's level solos it and unmutes", [](StudioModel& m) { m.muted.set(true); },
         level(0.25, AudioLane::effects), {"音效"}, {{AudioLane::effects, 0.125f}}, AudioLane::effects, false, {},
         {{AudioLane::effects, 0.25}}, true},
        {"a soloed reference lane's level only changes the level",
         [](StudioModel& m) { m.solo.set(AudioLane::effects); }, level(0.5, AudioLane::effects), {"音效"},
         {{AudioLane::effects, 0.25f}}, AudioLane::effects, false, {}, {{AudioLane::effects, 0.5}}, false},
        {"muting a reference sound changes nothing", none,
         [](StudioModel& m) { m.toggleMute(soundOn(m, AudioLane::effects)); }, {"人声", "音乐"}, {}, std::nullopt,
         false, {}, {}, false, true},
        {"muting ends the solo and keeps the preview muted",
         [](StudioModel& m) {
             // Both settings start on so that the case can tell them apart: toggling the mute must
             // drop the solo but leave the preview muted, which is why nothing is expected to be
             // heard.
             m.muted.set(true);
             m.solo.set(AudioLane::voice);
         },
         [](StudioModel& m) { m.toggleMute(soundOn(m, AudioLane::music)); }, {}, {}, std::nullopt, true,
         {AudioLane::music}, {}, std::nullopt},
        {"muting a muted lane unmutes it", [](StudioModel& m) { m.mutedLanes.set({AudioLane::voice}); },
         [](StudioModel& m) { m.toggleMute(soundOn(m, AudioLane::voice)); }, {"人声", "音乐"}, {}, std::nullopt,
         false, {}, {}, std::nullopt},
        {"a solo unmutes the preview and keeps the muted lanes",
         [](StudioModel& m) {
             // The two kinds of mute are separate. The solo has to clear the preview's own mute,
             // or music would stay silent, while the voice lane's mute must survive for when the
             // solo ends.
             m.muted.set(true);
             m.mutedLanes.set({AudioLane::voice});
         },
         [](StudioModel& m) { m.toggleSolo(AudioLane::music); }, {"音乐"}, {{AudioLane::music, 1.0f}},
         AudioLane::music, false, {AudioLane::voice}, {}, true},
        {"a solo moves to another lane", [](StudioModel& m) { m.solo.set(AudioLane::voice); },
         [](StudioModel& m) { m.toggleSolo(AudioLane::music); }, {"音乐"}, {}, AudioLane::music, false, {}, {}, true},
        {"a second solo of the lane ends it", none,
         [](StudioModel& m) {
             // Both toggles run inside one act, so the moves are counted across the pair. The
             // first leaves only the voice heard, and the second must bring the music back as
             // well.
             m.toggleSolo(AudioLane::voice);
             m.toggleSolo(AudioLane::voice);
         },
         {"人声", "音乐"}, {}, std::nullopt, false, {}, {}, true},
        {"reset restarts when nothing changed", none, [](StudioModel& m) { m.resetMonitor(); }, {"人声", "音乐"}, {},
         std::nullopt, false, {}, {}, true},
        {"reset clears every setting",
         [](StudioModel& m) {
             // Each setting gets a value that differs from its default. Music at 0.5 returning to
             // volume 1 shows that the reset reaches the players and not just the stored levels.
             m.mutedLanes.set({AudioLane::voice});
             m.levels.set({{AudioLane::music, 0.5}});
             m.solo.set(AudioLane::music);
         },
         [](StudioModel& m) { m.resetMonitor(); }, {"人声", "音乐"}, {{AudioLane::voice, 1.0f}, {AudioLane::music, 1.0f}},
         std::nullopt, false, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudReferenceRig rig;
        // Settings go in before play so that playback begins with them in force, and the act is
        // then the only change made while it runs.
        c.before(rig.model);
        rig.model.play(false);
        rig.tickAfter(0.25);
        // Baselines are taken after play and the tick, so the moves and starts those cause are not
        // mistaken for effects of the operation.
        const auto counts = rig.counts();
        std::map<std::string, int> moves;
        // Moves are kept for all four names because which players are heard is known only after
        // the act.
        for (const char* name : {"programme", "人声", "音乐", "音效"}) moves[name] = rig.fake(name)->moves;
        c.act(rig.model);

        EXPECT_EQ(rig.heard(), c.heard);
        // Being listed as heard is the model's view. This also asks the player itself whether it
        // is running.
        for (const auto& name : rig.heard()) EXPECT_TRUE(rig.fake(name)->isPlaying()) << name;
        for (auto [lane, volume] : c.volumes) EXPECT_FLOAT_EQ(rig.lanes.at(lane)->level, volume) << StudioSound::label(lane);
        EXPECT_EQ(rig.model.solo(), c.solo);
        EXPECT_EQ(rig.model.muted(), c.muted);
        EXPECT_EQ(rig.model.mutedLanes(), c.mutedLanes);
        EXPECT_EQ(rig.model.levels(), c.levels);
        if (c.restarted) {
            // A restart shows as a higher move count than the baseline. With false, any extra move
            // fails the case, so a level change that jumped the sound back would be caught.
            for (const auto& name : rig.heard()) EXPECT_EQ(rig.fake(name)->moves > moves[name], *c.restarted) << name;
        }
        if (c.untouched) {
            EXPECT_EQ(rig.counts(), counts);
        }
    }
}

TEST(LaneMonitor, RestartedPlayersStartTogetherAndPausedOnesStaySilent) {
    LoudReferenceRig rig;
    rig.model.mutedLanes.set({AudioLane::music});
    rig.model.play(false);
    // Paused: nothing plays, yet the settings still change.
    rig.model.pause();
    // A solo while paused may change the setting but must not start a player, so monitoring stays
    // empty and the voice stays silent.
    rig.model.toggleSolo(AudioLane::voice);
    EXPECT_TRUE(rig.model.monitoring.empty());
    EXPECT_FALSE(rig.lanes[AudioLane::voice]->isPlaying());
    // Clears the solo on voice and the mute on music. With either still in place one of the two
    // lanes would not start, and there would be no pair of start times to compare.
    rig.model.resetMonitor();
    rig.model.play(false);
    auto& voice = *rig.lanes[AudioLane::voice];
    auto& music = *rig.lanes[AudioLane::music];
    ASSERT_TRUE(voice.startedAt && music.startedAt);
    // Both players must receive the same device time, not two readings of the clock taken one
    // after the other. It lies 0.01 s ahead of the device time, which leaves room to start the
    // second player before the moment arrives.
    EXPECT_DOUBLE_EQ(*voice.startedAt, *music.startedAt);
    EXPECT_DOUBLE_EQ(*voice.startedAt, voice.device + 0.01);
}

// Playback hooks whose players are fakes that only record, so loads keep players per lane.
class FakePlayerPlayback final : public PlaybackHooks {
public:
    // Pausing, playing, showing and audio control are passed to the plain hooks, so the model's
    // usual behaviour runs. The difference lies in how a player is made.
    void pause(StudioModel& model) override { plain_->pause(model); }
    void play(StudioModel& model, bool inWorkArea) override { plain_->play(model, inWorkArea); }
    void show(StudioModel& model, DrawnFrame frame) override { plain_->show(model, std::move(frame)); }
    void audio(StudioModel& model, double t, bool restart) override { plain_->audio(model, t, restart); }
    // Stands in for preparing a real sound. It throws while failing is set, which is how a load
    // whose sound cannot be prepared is reproduced, and otherwise returns a new fake on the shared
    // clock.
    std::shared_ptr<AudioPlayer> player(StudioModel&, const StudioSound& sound, float) override {
        if (failing) throw RuzodiError("无法准备" + std::string(StudioSound::label(sound.lane())) + "音轨");
        return std::make_shared<FakePlayer>(clock_);
    }
    std::optional<DrawnFrame> shown() const override { return plain_->shown(); }

    bool failing = false;

private:
    std::shared_ptr<PlaybackHooks> plain_ = PlaybackHooks::plain();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST(LaneMonitor, AReloadKeepsTheSettingsOfTheSameProjectOnly) {
    TempDir dir;
    StudioModel model;
    smallPreview(model);
    auto playback = std::make_shared<FakePlayerPlayback>();
    // Must be in place before open, or the first load would prepare its players through other
    // hooks.
    model.playback = playback;
    const auto folder = dir.path() / "film";
    const std::string both = "audio: [{ src: 'tone.wav', role: 'music' }, { src: 'voice.wav', role: 'voice' }]";
    dir.write("film/project.tsx", tinyFilm(2, "", both));
    writeConstantWav(folder / "tone.wav", 2, 48000, 48000, 0.25f);
    writeConstantWav(folder / "voice.wav", 1, 48000, 24000, 0.5f);
    model.open(folder, std::nullopt, 0);
    ASSERT_TRUE(settled(model));
    // The solo set below is only meaningful if the first load really produced a voice player.
    ASSERT_TRUE(model.players.count(AudioLane::voice));

    const Levels levels{{AudioLane::music, 0.5}};
    model.levels.set(levels);
    model.mutedLanes.set({AudioLane::music});
    model.solo.set(AudioLane::voice);
    model.muted.set(true);
    // The steps share one model and run in order, so each one starts from the settings the
    // previous step left behind.
    struct Step {
        const char* name;
        std::function<void()> change;
        std::set<AudioLane> mutedLanes;
        Levels levels;
        std::optional<AudioLane> solo;
    };
    // Muted lanes and levels survive reloads of the same folder, even when a sound disappears or
    // fails. The solo is stricter: it stays only while its lane still has a player, since
    // otherwise nothing would be heard.
    const Step steps[] = {
        {"the same project", [&] { model.reload(std::nullopt); }, {AudioLane::music}, levels, AudioLane::voice},
        {"the same project without the soloed lane's sound",
         [&] {
             dir.write("film/project.tsx", tinyFilm(2, "", "audio: [{ src: 'tone.wav', role: 'music' }]"));
             model.reload(std::nullopt);
         },
         {AudioLane::music}, levels, std::nullopt},
        {"the same project whose sound cannot be prepared",
         [&] {
             // The previous step ended with no solo, so one is set again on a lane whose sound is
             // still in the project. Its loss can then be put down to the failed preparation.
             model.solo.set(AudioLane::music);
             playback->failing = true;
             model.reload(std::nullopt);
         },
         {AudioLane::music}, levels, std::nullopt},
        {"another folder",
         [&] {
             dir.write("other/project.tsx", tinyFilm(2));
             // Sets a solo once more so that the expected empty value proves it was cleared. The
             // failing flag is still on from the previous step.
             model.solo.set(AudioLane::music);
             model.open(dir.path() / "other", std::nullopt, 0);
         },
         {}, {}, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        ASSERT_TRUE(settled(model));
        EXPECT_EQ(model.mutedLanes(), step.mutedLanes);
        EXPECT_EQ(model.levels(), step.levels);
        EXPECT_EQ(model.solo(), step.solo);
        // The preview's own mute belongs to no project: it stays on through all four steps,
        // including the move to another folder.
        EXPECT_TRUE(model.muted());
    }
    quiesce(model);
}

// The real voices on an output whose sink the test drives: it mixes when told and
// reports 3000 frames held, as a device's buffer would.
struct MixerRig : PlaybackRig {
    TempDir dir;
    std::shared_ptr<SoundOutput> output = SoundOutput::null(std::make_shared<ManualClock>());
    std::shared_ptr<AudioVoice> voice, music;

    MixerRig() {
        // The voice is a ramp (every sample tells its frame), the music a constant 0.5.
        voice = AudioVoice::prepare(writeFloatWav(dir.path() / "voice.wav", 2, 48000, rampSamples(96000, 2, 100000)),
                                    AudioLane::voice, output);
        music = AudioVoice::prepare(writeConstantWav(dir.path() / "music.wav", 2, 48000, 96000, 0.5f), AudioLane::music, output);
        ProjectInfo film = tenSecondFilm();
        for (AudioLane lane : {AudioLane::voice, AudioLane::music})
            film.sounds.push_back(std::make_shared<StudioSound>(lane, "/sounds/x.wav", false, false, std::vector<AudioPlan::Clip>{}));
        model.info.set(film);
        // The voices are handed to the model directly instead of being prepared by a project load.
        model.players = {{AudioLane::voice, voice}, {AudioLane::music, music}};
        // Takes 9600 silent stereo frames, 0.2 s, before any voice starts. The starts under test
        // then fall at a nonzero output position, and a mix-up of output frames with sound frames
        // would show.
        std::vector<float> lead(2 * 9600);
        output->mix(lead.data(), 9600);
        output->setBuffered(3000);
    }
    // Plays the part of the device: takes count frames and returns them as interleaved left and
    // right samples. Calls continue from each other, so the amount mixed earlier decides which
    // frame comes next.
    std::vector<float> mix(std::int64_t count) {
        std::vector<float> out(static_cast<std::size_t>(2 * count));
        output->mix(out.data(), count);
        return out;
    }
    // Waits until the decoder holds 0.1 s ahead of the voice's position.
    bool decoded(const AudioVoice& v) {
        // Polls up to 2000 times with 1 ms sleeps, because the decoder fills while the test waits.
        // The final comparison returns false when the time runs out.
        for (int i = 0; i < 2000 && v.decodedAhead() < 0.1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return v.decodedAhead() >= 0.1;
    }
};

TEST(LaneMonitor, OnTheMixerVoicesStartedTogetherBeginOnOneFrame) {
    MixerRig rig;
    rig.model.play(false);
    ASSERT_TRUE(rig.voice->isPlaying() && rig.music->isPlaying());
    // 480 frames past what the sink has taken, for both.
    const auto out = rig.mix(2048);
    for (int k = 0; k < 2048; ++k) {
        // The lead of 0.01 s at 48000 frames per second is 480 frames, silent in both channels. At
        // frame 480 both sides are 0.5, and at frame 580 they are 0.501 and 0.499, so a start one
        // frame off would fail.
        const bool on = k >= 480;
        ASSERT_FLOAT_EQ(out[2 * k], on ? 0.5f + static_cast<float>(k - 480) / 100000 : 0.0f) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], on ? 0.5f - static_cast<float>(k - 480) / 100000 : 0.0f) << k;
    }
}

TEST(LaneMonitor, OnTheMixerAVoiceStartedAfterTheSinkTookItsStartJoinsInStep) {
    MixerRig rig;
    const double at = rig.voice->deviceCurrentTime() + 0.01;
    rig.voice->play(at);
    // The sink takes a block between the two starts of one restart.
    rig.mix(1024);
    // The agreed start is already 1024 − 480 = 544 frames in the past. The music must skip that
    // much of itself instead of beginning at its first frame, or it would trail the voice for
    // good.
    rig.music->play(at);
    const auto out = rig.mix(512);
    for (int k = 0; k < 512; ++k) {
        // Frame 1024 + k of the output is frame 1024 + k − 480 of both sounds.
        const float voiceAt = static_cast<float>(1024 + k - 480) / 100000;
        // The constant music shows here that it is present at full level, but not which frame it
        // is on. Its position is checked by the comparison of current times after the loop.
        ASSERT_FLOAT_EQ(out[2 * k] + out[2 * k + 1], 1.0f) << k;
        ASSERT_NEAR(out[2 * k] - out[2 * k + 1], 2 * voiceAt, 1e-6) << k;
    }
    EXPECT_DOUBLE_EQ(rig.music->currentTime(), rig.voice->currentTime());
}

TEST(LaneMonitor, OnTheMixerALevelChangeKeepsBothPositions) {
    MixerRig rig;
    rig.model.play(false);
    rig.mix(2048);
    // Taken before the level change with no mixing in between, so any difference afterwards comes
    // from setLevel itself.
    const double voiceAt = rig.voice->currentTime(), musicAt = rig.music->currentTime();
    rig.model.setLevel(0.5, soundOn(rig.model, AudioLane::voice));
    EXPECT_DOUBLE_EQ(rig.voice->currentTime(), voiceAt);
    EXPECT_DOUBLE_EQ(rig.music->currentTime(), musicAt);
    EXPECT_FLOAT_EQ(rig.voice->volume(), 0.5f);
    // The next block carries the new level after a ramp of at most 5 ms; both sounds go on
    // from where they were.
    const auto out = rig.mix(1024);
    // The first frame of the next block is frame 1568 of both sounds: 2048 mixed, less the 480 of
    // lead. It is well above zero, so dividing by the ramp below is sound from k = 0.
    const std::int64_t from = 2048 - 480;
    float gain = 1;
    for (int k = 0; k < 1024; ++k) {
        // The sum stays at 1 whatever the voice's gain is, so this shows that the music is
        // untouched by the change.
        ASSERT_FLOAT_EQ(out[2 * k] + out[2 * k + 1], 1.0f) << k;
        const float ramp = static_cast<float>(from + k) / 100000;
        const float g = (out[2 * k] - out[2 * k + 1]) / (2 * ramp);
        ASSERT_LE(g, gain + 1e-4f) << k; // only down, never a jump back up
        // A linear ramp moves by at most 1 / volumeRamp per frame. A sudden drop to 0.5 would pass
        // the check above but fail here.
        ASSERT_GE(g, gain - 1.0f / SoundOutput::volumeRamp - 1e-4f) << k;
        gain = g;
        if (k >= SoundOutput::volumeRamp) {
            ASSERT_NEAR(g, 0.5f, 1e-4f) << k;
        }
    }
}

TEST(LaneMonitor, OnTheMixerAVoiceSoloLeavesOnlyTheVoice) {
    MixerRig rig;
    rig.model.play(false);
    rig.mix(2048);
    rig.model.toggleSolo(AudioLane::voice);
    EXPECT_FALSE(rig.music->isPlaying());
    // The solo sends the voice back to the playhead, so its decoder has to fill again. Mixing
    // before that could give silence where the ramp is expected.
    ASSERT_TRUE(rig.decoded(*rig.voice));
    const auto out = rig.mix(1024);
    for (int k = 0; k < 1024; ++k) {
        // The voice is back at its frame 0 on the first frame of the block, with no lead of 480
        // frames. Left and right being exact opposites also shows that nothing of the constant
        // music remains.
        ASSERT_FLOAT_EQ(out[2 * k], static_cast<float>(k) / 100000) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], -static_cast<float>(k) / 100000) << k;
    }
}

} // namespace
} // namespace velbo::test
