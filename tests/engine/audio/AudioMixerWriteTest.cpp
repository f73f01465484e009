/*
 * Mixes a small two-lane plan to real files in a temporary folder and checks what lands on disk.
 * One test reads the mix and the lane files back and compares their samples exactly. The other
 * makes write fail in several ways and checks both the message and the folder's contents. The
 * shared project supplies the input sounds and the plan.
 */
#include "engine/audio/AudioFile.hpp"
#include "engine/audio/AudioMixer.hpp"
#include "engine/audio/AudioTrack.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::fileNames;

// The inputs are mono, so both output channels must match and the left one can stand for both. l
// is declared before r because r takes its size from it.
std::vector<float> leftOf(const fs::path& file) {
    AudioFile audio(file);
    EXPECT_EQ(audio.sampleRate(), 48000);
    EXPECT_EQ(audio.channels(), 2);
    std::vector<float> l(static_cast<std::size_t>(audio.length())), r(l.size());
    float* both[] = {l.data(), r.data()};
    audio.read(both, audio.length());
    EXPECT_EQ(l, r);
    return l;
}

// Both sounds hold one constant level, so each expected output is a single repeated value: 0.3 for
// voice, 0.2 for music and their sum for the mix.
struct Project {
    test::TempDir dir;
    AudioPlan plan;
    Project() {
        // Tracks that the lane rule puts in voice and music.
        AudioTrack voice{"v.wav", {}, std::string("旁白 1")}, music{"a.wav", std::string("xbgm2")};
        for (const auto& [track, level] : {std::pair{voice, 0.3f}, std::pair{music, 0.2f}}) {
            AudioPlan::Clip c;
            c.lane = track.lane();
            c.url = test::writeConstantWav(dir.path() / track.src, 1, 48000, 10000, level);
            c.duration = 10000.0 / 48000;
            plan.clips.push_back(c);
        }
    }
};

TEST(AudioMixerWrite, WritesTheMixAndOneFilePerLane) {
    Project p;
    ASSERT_EQ(p.plan.lanes(), (std::vector<AudioLane>{AudioLane::voice, AudioLane::music}));
    fs::path out = p.dir.path() / "out";
    fs::create_directory(out);
    AudioMixer mixer(p.plan, 0, 10000.0 / 48000, {AudioLane::voice, AudioLane::music});
    mixer.write(out / "mix.wav", {{AudioLane::voice, out / "voice.wav"}, {AudioLane::music, out / "music.caf"}});
    EXPECT_TRUE(mixer.finished());
    EXPECT_EQ(fileNames(out), (std::set<std::string>{"mix.wav", "voice.wav", "music.caf"}));
    EXPECT_EQ(leftOf(out / "mix.wav"), std::vector<float>(10000, 0.3f + 0.2f));
    EXPECT_EQ(leftOf(out / "voice.wav"), std::vector<float>(10000, 0.3f));
    EXPECT_EQ(leftOf(out / "music.caf"), std::vector<float>(10000, 0.2f));
    // ffprobe must be installed; it names the container it finds, so WAV data under a .caf name
    // would not pass.
    EXPECT_EQ(test::shell("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + test::quoted(out / "music.caf")), "caf\n");

    // No stems: only the programme.
    AudioMixer plain(p.plan, 0, 0.1);
    // 0.1 s at 48 kHz is 4800 frames, fewer than the 10000 in each clip, so the mixer's range sets
    // the length.
    plain.write(out / "plain.wav");
    EXPECT_EQ(leftOf(out / "plain.wav").size(), 4800u);
}

TEST(AudioMixerWrite, FailuresLeaveNothingBehind) {
    Project p;
    fs::path out = p.dir.path() / "out";
    fs::create_directory(out);
    // Must stay the only entry after each case, since the cases share this folder.
    p.dir.write("out/taken.wav", "mine");
    std::atomic<bool> cancel{false};
    struct Case {
        const char* name;
        std::set<AudioLane> recording;
        fs::path mix;
        std::map<AudioLane, fs::path> stems;
        std::string error;
        bool cancelled = false;
    } cases[] = {
        {"a lane not recorded", {AudioLane::voice}, out / "mix.wav", {{AudioLane::music, out / "music.wav"}}, "Missing audio stem"},
        {"a stem target taken", {AudioLane::voice}, out / "mix.wav", {{AudioLane::voice, out / "taken.wav"}},
         "Output already exists: " + (out / "taken.wav").string()},
        {"the mix target taken", {}, out / "taken.wav", {}, "Output already exists: " + (out / "taken.wav").string()},
        {"one target twice", {AudioLane::voice}, out / "mix.wav", {{AudioLane::voice, out / "mix.wav"}},
         "Duplicate audio output: " + (out / "mix.wav").string()},
        {"not a sound file name", {}, out / "mix.mp3", {}, "Expected a local .wav output file"},
        {"cancelled", {AudioLane::voice}, out / "mix.wav", {{AudioLane::voice, out / "voice.wav"}}, "Cancelled", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned on each pass before the mixer is built, so one case's cancellation cannot reach
        // the next.
        cancel = c.cancelled;
        AudioMixer mixer(p.plan, 0, 0.2, c.recording, &cancel);
        EXPECT_EQ(errorOf([&] { mixer.write(c.mix, c.stems); }), c.error);
        EXPECT_EQ(fileNames(out), std::set<std::string>{"taken.wav"});
    }
}

} // namespace
} // namespace velbo
