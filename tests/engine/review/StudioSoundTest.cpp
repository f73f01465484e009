/*
 * Checks which tracks a plan's sound is split into, how each track is named, scaled and drawn, and
 * which plans have a revision. The cases share one constant stereo WAV of 48000 frames. A small
 * helper puts it into clips, and the tests then look at the file, flags and length of each
 * resulting track. Rendered tracks are temporary files whose life is tied to the track object, so
 * paths and lengths are read while the track is still held.
 */
#include "engine/review/SoundRevision.hpp"
#include "engine/review/StudioSound.hpp"

#include "engine/audio/AudioFile.hpp"
#include "engine/audio/GeneratedAudio.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velbo {
namespace {

namespace fs = std::filesystem;

// Sets only lane, file and duration; a test that needs a loop or generated audio sets it on the
// returned copy.
AudioPlan::Clip clip(const fs::path& file, AudioLane lane, double duration) {
    AudioPlan::Clip c;
    c.lane = lane;
    c.url = file;
    c.duration = duration;
    return c;
}

struct StudioSoundTest : ::testing::Test {
    // Must come before second, whose initialiser writes the WAV into this folder.
    test::TempDir dir;
    fs::path second = test::writeConstantWav(dir.path() / "second.wav", 2, 48000, 48000, 0.25f);
};

TEST_F(StudioSoundTest, UntouchedFilesArePlayedInPlace) {
    AudioPlan plan;
    plan.clips.push_back(clip(second, AudioLane::master, 1));
    auto whole = StudioSound::primary(plan, 1, true);
    ASSERT_EQ(whole.tracks.size(), 1u);
    EXPECT_FALSE(whole.tracks[0]->temporary());
    EXPECT_EQ(whole.tracks[0]->url(), second);
    EXPECT_FALSE(whole.program);
    EXPECT_EQ(whole.tracks[0]->name(), "second.wav");

    // Shorter than both the file and the duration: rendered into a temporary CAF file,
    // which goes with its sound.
    plan.clips[0].duration = 0.5;
    auto part = StudioSound::primary(plan, 1, false);
    // Copied out because the path is still needed after the track is gone.
    fs::path rendered = part.tracks[0]->url();
    EXPECT_TRUE(part.tracks[0]->temporary());
    EXPECT_EQ(rendered.extension(), ".caf");
    // The render fills the whole plan: 1 s gives 48000 frames although the clip covers only half
    // of it.
    EXPECT_EQ(AudioFile(rendered).length(), 48000);
    part.tracks.clear();
    EXPECT_FALSE(fs::exists(rendered));
}

TEST_F(StudioSoundTest, EffectsBesideAMasterFile) {
    AudioPlan plan;
    plan.clips.push_back(clip(second, AudioLane::master, 1));
    plan.effects.push_back({"whoosh", 0.2, {}, {}, {}});
    auto played = StudioSound::primary(plan, 1, true);
    ASSERT_EQ(played.tracks.size(), 2u);
    EXPECT_FALSE(played.tracks[0]->temporary());
    ASSERT_TRUE(played.tracks[1]->temporary());
    EXPECT_EQ(played.tracks[1]->name(), "合成音效");
    EXPECT_TRUE(played.tracks[1]->generated());
    ASSERT_TRUE(played.program);
    // One pass wrote the programme and the effects stem.
    EXPECT_EQ(AudioFile(played.program->url()).length(), 48000);
    EXPECT_EQ(AudioFile(played.tracks[1]->url()).length(), 48000);

    // Without the flag the effects still get their own stem, but no programme is written.
    auto apart = StudioSound::primary(plan, 1, false);
    EXPECT_FALSE(apart.program);
    EXPECT_EQ(AudioFile(apart.tracks[1]->url()).length(), 48000);
}

TEST_F(StudioSoundTest, NamesAndAuditionVolumes) {
    std::vector<AudioPlan::Clip> three(3, clip(second, AudioLane::voice, 1));
    EXPECT_EQ(StudioSound(AudioLane::voice, second, false, false, three).name(), "3 个片段");
    EXPECT_EQ(StudioSound(AudioLane::voice, second, false, false, {}).name(), "second.wav");

    // The largest magnitude here is 1.88, at the negative sample, and it halves the volume; the
    // 0.9 peak below leaves it at 1.
    auto loud = std::make_shared<GeneratedAudio>(std::vector<std::vector<float>>{{0.5f, -1.88f}}, 48000, dir.path());
    auto soft = std::make_shared<GeneratedAudio>(std::vector<std::vector<float>>{{0.9f}}, 48000, dir.path());
    auto synthesised = [&](std::shared_ptr<GeneratedAudio> audio) {
        AudioPlan::Clip c = clip(audio->url(), AudioLane::music, 1);
        c.generated = audio;
        return c;
    };
    StudioSound reference(AudioLane::music, second, true, false, {synthesised(loud)});
    EXPECT_FLOAT_EQ(reference.auditionVolume(), 0.5f);
    EXPECT_EQ(reference.name(), "合成音乐");
    EXPECT_FLOAT_EQ(StudioSound(AudioLane::music, second, true, false, {synthesised(soft)}).auditionVolume(), 1.0f);
    // The same loud audio stays at full volume once the third argument is false.
    EXPECT_FLOAT_EQ(StudioSound(AudioLane::music, second, false, false, {synthesised(loud)}).auditionVolume(), 1.0f);
    EXPECT_FLOAT_EQ(StudioSound(AudioLane::music, second, true, false, {}).auditionVolume(), 1.0f);
}

TEST_F(StudioSoundTest, WaveformColumns) {
    StudioSound sound(AudioLane::master, second, false, false, {});
    auto bins = sound.waveform(1);
    ASSERT_EQ(bins.size(), 24000u); // 48000 frames, two per column
    EXPECT_FLOAT_EQ(bins[0].peak, 0.25f);
    // Two frames of two channels make 4 samples, each adding 0.25 squared, 0.0625.
    EXPECT_EQ(bins[0].sampleCount, 4);
    EXPECT_FLOAT_EQ(bins[0].sumSquares, 4 * 0.0625f);
    EXPECT_TRUE(sound.waveform(0).empty());
    // Past the file's end the columns stay empty.
    auto longer = sound.waveform(2);
    EXPECT_EQ(longer.back().sampleCount, 0);
    // 6 samples are 3 frames of two channels, so twice the duration widens a column from 2 frames
    // to 3, not to 4.
    EXPECT_EQ(longer.front().sampleCount, 6);
}

TEST_F(StudioSoundTest, RevisionsFollowTheFiles) {
    AudioPlan plan;
    plan.clips.push_back(clip(second, AudioLane::master, 1));
    auto before = SoundRevision::of(plan, 1);
    ASSERT_TRUE(before);
    EXPECT_EQ(SoundRevision::of(plan, 1), before);
    // Lets the clock move on, so the new modification time differs from the one the file was
    // written with.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::last_write_time(second, fs::file_time_type::clock::now());
    EXPECT_NE(SoundRevision::of(plan, 1), before);

    fs::create_symlink(second, dir.path() / "link.wav");
    AudioPlan linked;
    linked.clips.push_back(clip(dir.path() / "link.wav", AudioLane::master, 1));
    EXPECT_FALSE(SoundRevision::of(linked, 1));
    // Each variant starts from the plan that does have a revision and changes one thing, so the
    // loop or the effect alone takes it away.
    AudioPlan looped = plan;
    looped.clips[0].loop = true;
    EXPECT_FALSE(SoundRevision::of(looped, 1));
    AudioPlan effects = plan;
    effects.effects.push_back({"click", 0, {}, {}, {}});
    EXPECT_FALSE(SoundRevision::of(effects, 1));
    EXPECT_FALSE(SoundRevision::of(AudioPlan::silent(), 1));
}

} // namespace
} // namespace velbo
