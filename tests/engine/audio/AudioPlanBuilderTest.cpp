// The plan builder: tracks resolved and checked into clips, effects kept within the
// project, speech regions and mastering computed only when asked for.
#include "engine/audio/AudioMixer.hpp"
#include "engine/audio/AudioPlan.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::decodedTrack;

// A project folder "film" with a 2-second stereo tone, a 3-channel file and a text
// file; the project lasts 10 s.
class AudioPlanBuilder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project / "sub");
        test::writeConstantWav(project / "tone.wav", 2, 48000, 96000, 0.25f);
        test::writeConstantWav(project / "three.wav", 3, 48000, 4800, 0.1f);
        dir.write("film/notes.wav", "not sound");
    }

    AudioPlan::Sources sources(const std::vector<std::string>& tracks) const {
        AudioPlan::Sources s;
        s.duration = 10;
        s.projectFolder = project;
        for (const std::string& json : tracks) s.tracks.push_back(decodedTrack(json));
        return s;
    }
    AudioPlan::Clip only(const std::string& json) const {
        AudioPlan plan = AudioPlan::build(sources({json}));
        EXPECT_EQ(plan.clips.size(), 1u);
        return plan.clips.at(0);
    }

    test::TempDir dir;
    fs::path project = fs::weakly_canonical(dir.path()) / "film";
};

TEST_F(AudioPlanBuilder, RefusesTracksWithTheirMessages) {
    struct Case {
        const char* json;
        std::string error;
    } cases[] = {
        {R"({"src":"../x.wav"})", "Path escapes project: x.wav"},
        {R"({"src":"missing.wav"})", "找不到音频文件 missing.wav"},
        {R"({"src":"sub"})", "找不到音频文件 sub"}, // a folder is no file
        {R"({"src":"notes.wav"})", "Audio notes.wav: Not a supported audio file"},
        {R"({"src":"three.wav"})", "Invalid audio track three.wav"},
        {R"({"src":"tone.wav","trim":[2,1]})", "Invalid audio track tone.wav"},
        {R"({"src":"tone.wav","trim":[1]})", "Invalid audio track tone.wav"},
        {R"({"src":"tone.wav","trim":[0,1,2],"scoreLoop":true})", "Invalid audio track tone.wav"},
        {R"({"src":"tone.wav","trim":[-1,1]})", "Invalid audio track tone.wav"},
        {R"({"src":"tone.wav","from":2})", "Invalid audio track tone.wav"},
        {R"({"src":"tone.wav","gainDb":7000})", "Invalid audio track tone.wav"},
        {R"({"src":"tone.wav","start":1e300})", "Invalid audio track tone.wav"},
        {R"({"src":"tone.wav","length":0})", "Invalid audio length tone.wav"},
        {R"({"src":"tone.wav","length":-1})", "Invalid audio length tone.wav"},
        {R"({"src":"tone.wav","scoreLoop":true,"start":10})", "Invalid audio length tone.wav"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf([&] { AudioPlan::build(sources({c.json})); }), c.error) << c.json;
    // The first failing track stops the build.
    EXPECT_EQ(errorOf([&] { AudioPlan::build(sources({R"({"src":"tone.wav"})", R"({"src":"a.wav"})", R"({"src":"b.wav"})"})); }),
              "找不到音频文件 a.wav");
}

TEST_F(AudioPlanBuilder, TurnsTracksIntoClips) {
    AudioPlan::Clip plain = only(R"({"src":"tone.wav","start":1.5,"gainDb":-6,"fadeIn":-1,"fadeOut":5,"scoreDuck":9,"role":"music"})");
    EXPECT_EQ(plain.url, project / "tone.wav");
    EXPECT_EQ(plain.lane, AudioLane::music);
    EXPECT_EQ(plain.start, 1.5);
    EXPECT_EQ(plain.offset, 0);
    EXPECT_EQ(plain.duration, 2);
    EXPECT_NEAR(plain.gain, 0.501187, 1e-6);
    EXPECT_EQ(plain.fadeIn, 0);  // negative fades are none
    EXPECT_EQ(plain.fadeOut, 5); // longer than the clip, kept: it never reaches full level
    EXPECT_EQ(plain.duckDB, 9.0);
    EXPECT_FALSE(plain.loop);
    EXPECT_FALSE(plain.mastered);
    EXPECT_FALSE(plain.generated);

    struct Case {
        const char* json;
        double offset, duration, fadeIn;
    } cases[] = {
        {R"({"src":"tone.wav","from":0.5})", 0.5, 1.5, 0},
        {R"({"src":"tone.wav","trim":[0.5,1.25]})", 0.5, 0.75, 0},
        {R"({"src":"tone.wav","trim":[0.5,9]})", 0.5, 1.5, 0},         // out past the file's end
        {R"({"src":"tone.wav","length":0.25,"from":1})", 1, 0.25, 0},
        {R"({"src":"tone.wav","length":30})", 0, 2, 0},                 // cut to what the file holds
        {R"({"src":"tone.wav","scoreLoop":true,"trim":[5,1]})", 1, 10, 0}, // 5 s into a 2 s loop
        {R"({"src":"tone.wav","scoreLoop":true,"start":4,"fadeIn":20})", 0, 6, 6}, // fades fit a loop
        {R"({"src":"/tone.wav"})", 0, 2, 0},                            // absolute: below the project
    };
    for (const Case& c : cases) {
        AudioPlan::Clip clip = only(c.json);
        EXPECT_DOUBLE_EQ(clip.offset, c.offset) << c.json;
        EXPECT_DOUBLE_EQ(clip.duration, c.duration) << c.json;
        EXPECT_DOUBLE_EQ(clip.fadeIn, c.fadeIn) << c.json;
    }
}

TEST_F(AudioPlanBuilder, EffectsGeneratedClipsAndMasteredFlags) {
    AudioPlan::Sources s = sources({R"({"src":"tone.wav"})"});
    for (double at : {-0.5, 0.0, 9.99, 10.0, 12.0}) s.effects.push_back(AudioEffect{"pop", at, {}, {}, {}});
    AudioPlan::Clip generated;
    generated.lane = AudioLane::music;
    generated.url = project / "tone.wav";
    generated.duration = 1;
    s.generated = {generated};
    AudioPlan plan = AudioPlan::build(s);
    ASSERT_EQ(plan.effects.size(), 2u);
    EXPECT_EQ(plan.effects[0].atSecs, 0.0);
    EXPECT_EQ(plan.effects[1].atSecs, 9.99);
    ASSERT_EQ(plan.clips.size(), 2u);
    EXPECT_EQ(plan.clips[1].lane, AudioLane::music); // appended after the tracks, unchanged
    EXPECT_FALSE(plan.clips[1].mastered);
    EXPECT_FALSE(plan.mastering);
    EXPECT_FALSE(plan.speech);

    s.master = MasterSettings{};
    AudioPlan mastered = AudioPlan::build(s);
    for (const AudioPlan::Clip& c : mastered.clips) EXPECT_TRUE(c.mastered);
    ASSERT_TRUE(mastered.mastering);
    // An empty target object: gain 1 under a -1 dBFS ceiling.
    EXPECT_EQ(mastered.mastering->gain, 1.0f);

    // Nothing to master: no measurement, not even of invalid targets.
    AudioPlan::Sources silent;
    silent.duration = 10;
    silent.projectFolder = project;
    silent.master = MasterSettings{-3.0, {}};
    EXPECT_FALSE(AudioPlan::build(silent).mastering);
    silent.effects = {AudioEffect{"pop", 1, {}, {}, {}}};
    EXPECT_EQ(errorOf([&] { AudioPlan::build(silent); }), "Invalid sound.master loudness or peak");
}

TEST_F(AudioPlanBuilder, ReferenceFolderFallback) {
    fs::path references = fs::weakly_canonical(dir.path()) / "references";
    fs::create_directories(references / "film");
    test::writeConstantWav(references / "film" / "narration.wav", 1, 48000, 4800, 0.5f);
    dir.write("references/film/notes.txt", "text");
    dir.write("references/secret.wav", "outside the project's subfolder");
    dir.write("film/mine.txt", "a project file wins whatever its name");

    auto withReferences = [&](const std::string& json) {
        AudioPlan::Sources s = sources({json});
        s.referenceRoot = references;
        return s;
    };
    AudioPlan found = AudioPlan::build(withReferences(R"({"src":"narration.wav"})"));
    EXPECT_EQ(found.clips.at(0).url, references / "film" / "narration.wav");
    // A project file is taken even with an extension the reference folder refuses.
    EXPECT_EQ(errorOf([&] { AudioPlan::build(withReferences(R"({"src":"mine.txt"})")); }),
              "Audio mine.txt: Not a supported audio file");
    struct Case {
        const char* json;
        std::string error;
    } cases[] = {
        {R"({"src":"notes.txt"})", "Unsupported reference file notes.txt"},
        {R"({"src":"gone.WAV"})", "找不到音频文件 gone.WAV"},
        {R"({"src":"../secret.wav"})", "Path escapes project: secret.wav"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf([&] { AudioPlan::build(withReferences(c.json)); }), c.error) << c.json;
    // Without a reference folder nothing is looked for there.
    EXPECT_EQ(errorOf([&] { AudioPlan::build(sources({R"({"src":"narration.wav"})"})); }), "找不到音频文件 narration.wav");
}

// Voice at 0.5 from 1 s to 3 s over music at 0.25 for the whole project.
TEST_F(AudioPlanBuilder, DucksMusicOnlyUnderASoundingVoice) {
    std::vector<float> voice(static_cast<std::size_t>(2 * 4 * 48000), 0.0f);
    for (std::size_t i = 2 * 48000; i < 2 * 3 * 48000; ++i) voice[i] = 0.5f;
    test::writeFloatWav(project / "voice.wav", 2, 48000, voice);
    test::writeConstantWav(project / "quiet.wav", 2, 48000, 4 * 48000, 0.0f);
    test::writeConstantWav(project / "music.wav", 2, 48000, 4 * 48000, 0.25f);

    auto musicAt = [](const AudioPlan& plan, double seconds) {
        AudioMixer mixer(plan.lane(AudioLane::music), seconds, 0.01);
        return mixer.read()[0];
    };
    AudioPlan ducked = AudioPlan::build(sources({R"({"src":"music.wav","scoreDuck":6,"role":"music"})",
                                                 R"({"src":"voice.wav","role":"voice"})"}));
    ASSERT_TRUE(ducked.speech);
    ASSERT_EQ(ducked.speech->regions.size(), 1u);
    EXPECT_EQ(ducked.speech->regions[0].start, 48000);
    EXPECT_EQ(ducked.speech->regions[0].end, 3 * 48000);
    EXPECT_NEAR(musicAt(ducked, 0.5), 0.25f, 1e-6);
    EXPECT_NEAR(musicAt(ducked, 2), 0.25f * std::pow(10.0f, -6.0f / 20), 1e-4);

    // A voice lane that never sounds ducks nothing, even in a project shorter than the
    // quiet that closes a region.
    AudioPlan::Sources silentVoice = sources({R"({"src":"music.wav","scoreDuck":6,"role":"music"})",
                                              R"({"src":"quiet.wav","role":"voice"})"});
    silentVoice.duration = 0.2;
    AudioPlan silent = AudioPlan::build(silentVoice);
    ASSERT_TRUE(silent.speech);
    EXPECT_TRUE(silent.speech->regions.empty());
    EXPECT_NEAR(musicAt(silent, 0.1), 0.25f, 1e-6);

    // No ducking asked for, or no voice: no detection at all.
    EXPECT_FALSE(AudioPlan::build(sources({R"({"src":"music.wav","role":"music"})", R"({"src":"voice.wav","role":"voice"})"})).speech);
    EXPECT_FALSE(AudioPlan::build(sources({R"({"src":"music.wav","scoreDuck":6,"role":"music"})"})).speech);
}

} // namespace
} // namespace velbo
