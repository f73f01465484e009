// End-to-end: `velbo listen` measures a project's sound and draws its chart; `velbo
// score` writes the mix and its stems.
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include "engine/audio/AudioFile.hpp"
#include "engine/base/FileData.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Runs the built command line against throwaway projects and checks its exit status, its output
// and the files it leaves. A test writes WAV clips and a project script through the fixture, then
// runs `listen` or `score` with the temporary folder as the current one, so relative names such as
// p or c.png resolve there. Refusals are checked twice over: the message must match, and files
// already there must stay as they were. The interruption test spawns the process itself, because
// it has to signal it halfway, and so needs the environment declared here.
extern char** environ;

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A 2 s film that plays `audio` (a list of tracks in script syntax).
std::string soundFilm(const std::string& audio) { return rawFilm(audio.empty() ? "" : "audio: " + audio); }

// Interleaved samples with the same value in every channel; frames counts per channel, and the
// rate is fixed at the 48000 that the fixture's wav writes. 96000 frames in 2 channels make 192000
// floats, or 2 s. At 1000 Hz a period is 48 frames, so frame 12 lands on the crest and reaches the
// full amplitude.
std::vector<float> sine(std::int64_t frames, int channels, double hz, double amplitude) {
    std::vector<float> s(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000));
    return s;
}

// PNG width and height from the IHDR chunk.
std::pair<int, int> pngSize(const fs::path& file) {
    std::string bytes = FileData::read(file);
    // Reads a big-endian 32-bit number: 00 00 06 5E gives 6 * 256 + 94 = 1630. Without the
    // unsigned casts a byte of 0x80 or more would be sign-extended and spoil the higher bits.
    auto at = [&](std::size_t i) {
        return static_cast<int>(static_cast<unsigned char>(bytes[i]) << 24 | static_cast<unsigned char>(bytes[i + 1]) << 16 |
                                static_cast<unsigned char>(bytes[i + 2]) << 8 | static_cast<unsigned char>(bytes[i + 3]));
    };
    // The 8-byte signature, the chunk length and the chunk type take bytes 0 to 15, so the file
    // must hold at least 24 bytes for both numbers.
    return {at(16), at(20)};
}

// Mistakes in the arguments exit with 2 and print the usage text after the message; the failures
// that exit with 1 print one line only.
std::string usageError(const std::string& message) { return "velbo: " + message + "\n\n" + usageText() + "\n"; }

// GoogleTest builds a new fixture for each test, so no files carry over between tests. dir must
// stay declared before project, which is initialised from it.
struct SoundProject : ::testing::Test {
    TempDir dir;
    fs::path project = dir.path() / "p";
    // Creating assets also creates the project folder above it, which wav needs before it can
    // write.
    void SetUp() override { fs::create_directories(project / "assets"); }
    void film(const std::string& audio) { dir.write("p/project.ts", soundFilm(audio)); }
    // The name is relative to the project folder, while dir.write takes paths relative to the
    // temporary folder above it.
    void wav(const std::string& name, int channels, const std::vector<float>& samples) {
        writeFloatWav(project / name, channels, 48000, samples);
    }
};

TEST_F(SoundProject, ListenChecksItsOutputAndRange) {
    film("");
    // The chart's name is checked before the project is opened.
    Result jpg = runVelbo({"listen", "missing", "-o", "c.jpg"}, dir.path());
    EXPECT_EQ(jpg.status, 1);
    EXPECT_EQ(jpg.err, "velbo: Expected a .png chart\n");
    EXPECT_FALSE(fs::exists(dir.path() / "c.jpg"));
    // The marker text shows later that the refused command left the file's content alone.
    dir.write("c.png", "mine");
    Result existing = runVelbo({"listen", "p", "-o", "c.png"}, dir.path());
    EXPECT_EQ(existing.status, 1);
    EXPECT_EQ(existing.err, "velbo: Output already exists\n");
    EXPECT_EQ(FileData::read(dir.path() / "c.png"), "mine");

    // 3 is also past the end of the 2 s film, yet the order of the two options is what gets
    // reported, as a usage error.
    Result same = runVelbo({"listen", "p", "--from", "3", "--to", "3"}, dir.path());
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(same.err, usageError("--to must be after --from"));
    // The film lasts 2 s: starting at 2 leaves nothing to hear, and 2.00001 is already too far
    // past the end, though 2.000000005 is accepted in a later test.
    for (auto range : std::vector<std::vector<std::string>>{{"--from", "2"}, {"--to", "2.1"}, {"--from", "1", "--to", "2.00001"}}) {
        std::vector<std::string> arguments{"listen", "p"};
        arguments.insert(arguments.end(), range.begin(), range.end());
        Result outside = runVelbo(arguments, dir.path());
        EXPECT_EQ(outside.status, 1) << range[1];
        EXPECT_EQ(outside.err, "velbo: Listen range is outside the project\n") << range[1];
        EXPECT_EQ(outside.out, "");
    }
}

TEST_F(SoundProject, ListenToASilentProject) {
    film("");
    Result r = runVelbo({"listen", "p"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing the whole line pins the key order, the number format (2, not 2.0) and the final
    // newline. With no track there is no loudness key at all.
    EXPECT_EQ(r.out, R"({"clippedSamples":0,"from":0,"layers":[],"sampleRate":48000,"samples":0,"silences":[],"to":2,"warnings":[]})" "\n");
    Result events = runVelbo({"listen", "p", "--events", "--from", "0.5"}, dir.path());
    // Only --events adds the alignment key, even when it has nothing to list.
    EXPECT_EQ(events.out, R"({"alignment":[],"clippedSamples":0,"from":0.5,"layers":[],"sampleRate":48000,"samples":0,"silences":[],"to":2,"warnings":[]})" "\n");
    // Negative zero is a start, and any folder will do for references.
    Result zero = runVelbo({"listen", "p", "--from", "-0", "--references", "/"}, dir.path());
    EXPECT_EQ(zero.status, 0) << zero.err;
    EXPECT_NE(zero.out.find(R"("layers":[])"), std::string::npos);
    // The same project gives a report with status 0, but a chart needs at least one track.
    Result chart = runVelbo({"listen", "p", "-o", "c.png"}, dir.path());
    EXPECT_EQ(chart.status, 1);
    EXPECT_EQ(chart.err, "velbo: 工程没有可分析的音轨\n");
    EXPECT_FALSE(fs::exists(dir.path() / "c.png"));
}

TEST_F(SoundProject, ListenToDigitalSilence) {
    wav("quiet.wav", 2, std::vector<float>(2 * 96000, 0.0f));
    film("[{ src: 'quiet.wav' }]");
    Result r = runVelbo({"listen", "p"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // A track of zeros is not the same as no track: there is a master layer, 96000 samples are
    // counted and one silence spans the film. Loudness is still left out.
    EXPECT_EQ(r.out, R"({"clippedSamples":0,"from":0,"layers":[{"onsets":[],"reference":false,"role":"master"}],)"
                     R"("sampleRate":48000,"samples":96000,"silences":[{"from":0,"to":2}],"to":2,"warnings":[]})" "\n");
}

TEST_F(SoundProject, ListenToAFullScaleSine) {
    wav("tone.wav", 2, sine(96000, 2, 1000, 1.0));
    film("[{ src: 'tone.wav' }]");
    // A --to a hair beyond the end is the end.
    Result r = runVelbo({"listen", "p", "--to", "2.000000005"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = nlohmann::json::parse(r.out);
    // A full-scale sine near 1 kHz measures about -3 LUFS in one channel; the same tone in both
    // doubles the power, adding 3 dB, which gives 0.
    EXPECT_NEAR(report["integratedLUFS"].get<double>(), 0.0, 0.01);
    EXPECT_GT(report["clippedSamples"].get<int>(), 0);
    // The end is reported as the film's own 2, not as the value passed in.
    EXPECT_EQ(report["to"], 2);
    EXPECT_EQ(report["samples"], 96000);
    // The tone starts at full strength and never changes, so its only onset is at 0.
    EXPECT_EQ(report["layers"][0]["onsets"], nlohmann::json::array({0}));
    // A project without cues aligns nothing, but says so.
    Result events = runVelbo({"listen", "p", "--events"}, dir.path());
    ASSERT_EQ(events.status, 0) << events.err;
    EXPECT_EQ(nlohmann::json::parse(events.out)["alignment"], nlohmann::json::array());
}

TEST_F(SoundProject, ListenWithReferenceRecordings) {
    wav("tone.wav", 2, sine(96000, 2, 1000, 0.5));
    wav("assets/narration.wav", 1, sine(96000, 1, 300, 0.3));
    wav("assets/score.wav", 2, sine(96000, 2, 500, 0.2));
    wav("assets/effects.wav", 4, sine(96000, 4, 700, 0.2)); // more channels than a reference may have
    film("[{ src: 'tone.wav' }]");
    // No --references is given, so the recordings are found in the project's assets folder. The
    // upper-case extension is accepted as a PNG.
    Result r = runVelbo({"listen", "p", "-o", "chart.PNG"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = nlohmann::json::parse(r.out);
    // The master and two references: the four-channel file is dropped with a warning, and the
    // command still succeeds.
    ASSERT_EQ(report["layers"].size(), 3u);
    std::vector<std::pair<std::string, bool>> layers;
    for (const auto& layer : report["layers"]) layers.emplace_back(layer["role"], layer["reference"]);
    EXPECT_EQ(layers, (std::vector<std::pair<std::string, bool>>{{"master", false}, {"voice", true}, {"music", true}}));
    EXPECT_EQ(report["warnings"], nlohmann::json::array({"音效参考分轨不可用，仍可播放和导出母带。assets/effects.wav has 4 channels; "
                                                          "a reference recording needs one or two"}));
    EXPECT_EQ(pngSize(dir.path() / "chart.PNG"), std::make_pair(1630, 696));
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
}

TEST_F(SoundProject, ScoreWritesTheMixAndItsStems) {
    wav("v.wav", 1, sine(96000, 1, 300, 0.3));
    // Half the film's length, so the check below that each output has 96000 frames also proves
    // that a short clip's stem is filled up to the end.
    wav("m.wav", 2, sine(48000, 2, 500, 0.2));
    film("[{ src: 'v.wav', role: 'voice' }, { src: 'm.wav', role: 'music' }]");
    fs::create_directories(dir.path() / "out");
    Result r = runVelbo({"score", "p", "-o", "out/mix.wav"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path out = dir.path() / "out";
    // The report gives absolute paths although -o was relative, and lists a stem for each role
    // used.
    EXPECT_EQ(r.out, R"({"mix":")" + (out / "mix.wav").string() + R"(","references":{},"samples":96000,"stems":{"music":")" +
                         (out / "mix.music.wav").string() + R"(","voice":")" + (out / "mix.voice.wav").string() + R"("},"warnings":[]})" "\n");
    EXPECT_EQ(fileNames(out), (std::set<std::string>{"mix.wav", "mix.voice.wav", "mix.music.wav"}));
    for (const char* name : {"mix.wav", "mix.voice.wav", "mix.music.wav"}) {
        AudioFile file(out / name); // decodes every sample: a NaN or an infinity is refused

        EXPECT_EQ(file.sampleRate(), 48000) << name;
        EXPECT_EQ(file.channels(), 2) << name;
        EXPECT_EQ(file.length(), 96000) << name;
    }

    // An existing stem stops the command before anything is written.
    fs::remove(out / "mix.wav");
    // With the mix and the music stem gone, the voice stem is the only name taken. If the command
    // wrote before checking all its outputs, one of the other two would reappear.
    fs::remove(out / "mix.music.wav");
    dir.write("out/mix.voice.wav", "mine");
    Result taken = runVelbo({"score", "p", "-o", "out/mix.wav"}, dir.path());
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err, "velbo: Output already exists: " + (out / "mix.voice.wav").string() + "\n");
    EXPECT_EQ(fileNames(out), std::set<std::string>{"mix.voice.wav"});
    EXPECT_EQ(FileData::read(out / "mix.voice.wav"), "mine");
}

TEST_F(SoundProject, ScoreOfAMasterWithReferences) {
    wav("tone.wav", 2, sine(96000, 2, 1000, 0.5));
    wav("assets/narration.wav", 1, sine(96000, 1, 300, 0.3));
    film("[{ src: 'tone.wav' }]");
    Result r = runVelbo({"score", "p", "-o", "MIX.WAV", "--no-synthesis"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = nlohmann::json::parse(r.out);
    // The track has no role, so there is nothing to split into stems; the narration is written as
    // a reference instead, beside the mix.
    EXPECT_EQ(report["stems"], nlohmann::json::object());
    EXPECT_EQ(report["references"], nlohmann::json({{"voice", (dir.path() / "MIX.reference.voice.wav").string()}}));
    EXPECT_EQ(AudioFile(dir.path() / "MIX.reference.voice.wav").length(), 96000);
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
}

TEST_F(SoundProject, ScoreRefusals) {
    film("");
    const std::string usage = "Expected score <project> -o mix.wav [--references folder] [--no-synthesis]";
    // A wrong extension, two options that belong to listen and a missing -o all get the same usage
    // text. For listen, a wrong chart extension exits with 1 instead.
    for (auto arguments : std::vector<std::vector<std::string>>{{"score", "p", "-o", "mix.mp3"},
                                                                 {"score", "p", "-o", "mix.wav", "--from", "1"},
                                                                 {"score", "p", "-o", "mix.wav", "--events"},
                                                                 {"score", "p"}}) {
        Result r = runVelbo(arguments, dir.path());
        EXPECT_EQ(r.status, 2) << arguments.back();
        EXPECT_EQ(r.err, usageError(usage)) << arguments.back();
    }
    // These arguments are valid, so the failure comes from the project and exits with 1, without
    // the usage text.
    Result silent = runVelbo({"score", "p", "-o", "mix.wav"}, dir.path());
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, "velbo: Project has no audio\n");
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
    dir.write("mix.wav", "mine");
    // The project does not exist either, so this message shows that the output is checked before
    // the project is opened.
    Result existing = runVelbo({"score", "missing", "-o", "mix.wav"}, dir.path());
    EXPECT_EQ(existing.err, "velbo: Output already exists: " + (dir.path() / "mix.wav").string() + "\n");
}

// A clip of NaN or infinities is refused naming the file, and a mix that overflows (an
// effect's gain of 1e39) is refused before anything is written; neither reaches a file.
TEST_F(SoundProject, NonFiniteSamplesNeverReachAFile) {
    fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // keys goes into the script as it stands, and error is the text expected after the program's
    // name. 1e39 is a valid number in the script but exceeds the largest float, about 3.4e38.
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::string keys, error;
    } cases[] = {
        {"nan.wav", std::vector<float>(2 * 96000, NAN), "audio: [{ src: 'nan.wav' }]", "Audio nan.wav: Invalid samples"},
        {"inf.wav", std::vector<float>(2 * 96000, -INFINITY), "audio: [{ src: 'inf.wav' }]", "Audio inf.wav: Invalid samples"},
        {"loud.wav", sine(96000, 2, 300, 0.5), "sfx: [{ kind: 'click', atSecs: 0.5, gain: 1e39 }]", "Invalid samples in mix"},
    };
    for (const Case& c : cases) {
        wav(c.name, 2, c.samples);
        dir.write("p/project.ts", rawFilm(c.keys));
        // Both commands must fail with the same message, whether they would write a mix or a
        // chart.
        for (std::vector<std::string> command : {std::vector<std::string>{"score", "p", "-o", "out/mix.wav"},
                                                 std::vector<std::string>{"listen", "p", "-o", "out/chart.png"}}) {
            Result r = runVelbo(command, dir.path());
            EXPECT_EQ(r.status, 1) << c.name << " " << command[0];
            EXPECT_EQ(r.err, "velbo: " + c.error + "\n") << c.name << " " << command[0];
            EXPECT_EQ(fileNames(out), std::set<std::string>{}) << c.name << " " << command[0];
        }
    }
}

// A trailing slash names a folder, never the file before it.
TEST_F(SoundProject, OutputsEndingInASlashAreRefused) {
    wav("tone.wav", 2, sine(96000, 2, 1000, 0.5));
    film("[{ src: 'tone.wav' }]");
    fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"score", "p", "-o", "out/mix.wav/"}, "Expected a local .wav output file"},
        {{"listen", "p", "-o", "out/c.png/"}, "Expected a local .png output file"},
    };
    for (const auto& [command, error] : cases) {
        Result r = runVelbo(command, dir.path());
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_EQ(r.err, "velbo: " + error + "\n") << command[0];
        EXPECT_EQ(fileNames(out), std::set<std::string>{}) << command[0];
    }
}

TEST_F(SoundProject, ScoreStopsCleanlyWhenInterrupted) {
    // Ten minutes to mix; interrupted once its working folder appears, the command
    // stops with 128 + the signal and nothing stays behind.
    wav("v.wav", 1, sine(9600, 1, 300, 0.3));
    // Looping a 0.2 s clip (9600 frames) over 600 s makes a long job from a tiny input, leaving
    // time for the signal to arrive during the work.
    dir.write("p/project.ts", "export default { title: 'Long', width: 320, height: 180, duration: 600, fps: 30,\n"
                              "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 600 }],\n"
                              "  audio: [{ src: 'v.wav', role: 'voice', loop: true }, { src: 'v.wav', role: 'music', loop: true }] };\n"
                              "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180, layers: [] });\n");
    fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // Kept outside out, which must be empty at the end.
    fs::path errors = dir.path() / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Paths are absolute because the child inherits this process's current folder, not the
    // temporary one.
    std::vector<std::string> argv{VELBO_EXE, "score", project.string(), "-o", (out / "mix.wav").string()};
    std::vector<char*> raw;
    // The pointers refer to the strings in argv, which must not change before the spawn; the list
    // has to end with a null pointer.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, so 0 is the only success.
    ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Bounds the wait if the folder never appears; the signal is sent in either case, so waitpid
    // is not left waiting for the whole mix.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!leftWorkingFolders(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Holds only if the process ended by itself; one killed by the signal would fail here, and its
    // exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    // SIGINT is 2, so the status is 130.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(FileData::read(errors), "");
    EXPECT_TRUE(fileNames(out).empty());
}

} // namespace
} // namespace velbo::test
