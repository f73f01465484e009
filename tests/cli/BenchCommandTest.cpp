// End-to-end: `velbo bench` on a 10-second project with a sound clip and effects, its
// runs, probes and preview clips, a silent whole timeline, a failing frame, and no display.
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// 10 s, one scene, 640 × 360, one WAV clip and three effects; `frame` throws or draws.
std::string benchFilm(const std::string& duration = "10", const std::string& sound = "", const std::string& thrower = "") {
    // `duration` is pasted as source text into both the project and its scene. The yellow square
    // moves 60 units a second, so frames differ from each other. `thrower` runs before the return
    // and can make chosen frames fail.
    return "export default { title: 'Bench/Ten', width: 640, height: 360, duration: " + duration + ", fps: 30,\n"
           "  scenes: [{ id: 'a', name: 'A', start: 0, duration: " + duration + " }]" + sound + " };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => {\n" + thrower +
           "  return { tSecs: t, width: 640, height: 360, layers: [{ sceneId: 'a', root: { kind: 'node', x: 0, y: 0, w: 640, h: 360,\n"
           "    fill: '#204060', children: [{ kind: 'node', x: t * 60, y: 100, w: 80, h: 80, fill: '#ffcc00' }] } }] };\n"
           "};\n";
}

// Starts with a comma because it is pasted right after the scenes array.
const std::string soundKeys = ", audio: [{ src: 'tone.wav' }],\n"
                              "  sfx: [{ kind: 'pop', atSecs: 1 }, { kind: 'click', atSecs: 2.5 }, { kind: 'pop', atSecs: 7 }]";

// The project is written once per suite and shared by its tests. BenchOptions inherits the set-up
// and counts as a suite of its own, so it gets a fresh directory.
class BenchCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        dir_->write("p/project.ts", benchFilm("10", soundKeys));
        writeConstantWav(dir_->path() / "p" / "tone.wav", 2, 48000, 48000, 0.25f);
    }
    static void TearDownTestSuite() {
        delete dir_;
        // Cleared so that a later suite using the same static does not hold a dangling pointer.
        dir_ = nullptr;
    }
    // Puts the command, the project and a width of 160 ahead of the test's own options.
    static Result bench(std::vector<std::string> options) {
        options.insert(options.begin(), {"bench", (dir_->path() / "p").string(), "--width", "160"});
        return runVelbo(options);
    }
    static TempDir* dir_;
};
TempDir* BenchCommand::dir_ = nullptr;

// The one JSON line of a run, its keys checked to be in byte order at every level.
json report(const Result& r) {
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // ordered_json keeps the keys as printed. Plain json would sort them while parsing, and the
    // order check below could not fail.
    json out = json::parse(r.out);
    // A std::function, because the lambda calls itself for nested values.
    std::function<void(const json&)> sorted = [&](const json& value) {
        if (value.is_object()) {
            std::string last;
            for (auto it = value.begin(); it != value.end(); ++it) {
                // Strictly rising from the empty string, and started afresh for each object.
                EXPECT_LT(last, it.key()) << r.out;
                last = it.key();
                sorted(it.value());
            }
        } else if (value.is_array()) {
            // Arrays have no order to check, but objects inside them, such as those in "sources",
            // do.
            for (const auto& item : value) sorted(item);
        }
    };
    sorted(out);
    return out;
}

TEST_F(BenchCommand, TimesThreeRunsOfTheStudiosPreview) {
    Result r = bench({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    json out = report(r);
    EXPECT_NE(r.out.find("\"title\":\"Bench/Ten\""), std::string::npos);
    // Three runs of 60 frames. The timeline has 600, being 10 s at the preview's 60 fps rather
    // than the source's 30.
    EXPECT_EQ(out["samples"], 180);
    EXPECT_EQ(out["timelineFrames"], 600);
    EXPECT_EQ(out["width"], 160);
    // 640 × 360 scaled to a width of 160 gives 90.
    EXPECT_EQ(out["height"], 90);
    EXPECT_EQ(out["targetFPS"], 60);
    EXPECT_EQ(out["sourceFPS"], 30);
    EXPECT_EQ(out["duration"], 10);
    EXPECT_EQ(out["scenes"], 1);
    EXPECT_EQ(out["full"], false);
    EXPECT_EQ(out["cached"], false);
    // Values that do not apply are left out of the report, not written as null.
    EXPECT_FALSE(out.contains("cacheSeconds"));
    EXPECT_FALSE(out.contains("audioError"));
    EXPECT_FALSE(out.contains("bpm"));
    EXPECT_FALSE(out.contains("textTiming"));
    for (const char* stage : {"build", "decode", "evaluate", "submitAndWait"}) EXPECT_TRUE(out["stageMs"].contains(stage)) << stage;
    EXPECT_EQ(out["sounds"], json::parse(R"(["tone.wav", "SFX × 3"])"));
    // The clip's lane and the effects, synthesised into a lane of their own.
    EXPECT_EQ(out["tracks"], json::parse(R"(["母带", "音效"])"));
    EXPECT_EQ(out["sources"], json::parse(R"([{"clips": 1, "generated": false, "reference": false, "role": "master"},
                                              {"clips": 0, "generated": true, "reference": false, "role": "effects"}])"));
    EXPECT_EQ(out["events"], 3);
    EXPECT_EQ(out["chapters"], 0);
    EXPECT_EQ(out["audioFrames"], 4096);
    EXPECT_EQ(out["probes"], 0);
    EXPECT_EQ(out["failures"], json::array());
    // Seconds to a frame number, which must lie in one of the runs starting at 48, 270 and 486.
    // Which one is slowest depends on the machine, so any of them will do.
    double worst = out["worstTime"].get<double>() * 60;
    bool inRun = false;
    for (double start : {48, 270, 486}) inRun = inRun || (worst >= start && worst < start + 60);
    EXPECT_TRUE(inRun) << worst;
    EXPECT_LE(out["p95Ms"].get<double>(), out["maxMs"].get<double>());
    // The rate comes from the average: 4 ms a frame would be 250 fps. The tight tolerance needs
    // both to be printed unrounded.
    EXPECT_NEAR(out["renderFPS"].get<double>(), 1000 / out["avgMs"].get<double>(), 1e-9);
    // How many frames are on time varies by machine, so only the upper bound is checked.
    EXPECT_LE(out["onTime"].get<int>(), 180);
}

// One set of options with the counts it must give and the report keys that must or must not
// appear.
struct OptionCase {
    std::string name;
    std::vector<std::string> options;
    int samples;
    int probes;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// Lets a failing case print its name instead of its raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class BenchOptions : public BenchCommand, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(BenchOptions, ChooseTheRuns) {
    const OptionCase& c = GetParam();
    Result r = bench(c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    json out = report(r);
    EXPECT_EQ(out["samples"], c.samples);
    EXPECT_EQ(out["probes"], c.probes);
    // The case's name doubles as the expectation here and below, so renaming "Cached" breaks both
    // checks.
    EXPECT_EQ(out["cached"], c.name == "Cached");
    for (const auto& key : c.present) EXPECT_TRUE(out.contains(key)) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(out.contains(key)) << key;
    if (out.contains("worstTime")) {
        double worst = out["worstTime"].get<double>() * 60;
        // 48 is where the first cached run starts. 570 is 9.5 s × 60, with a little slack for the
        // trip through seconds and back.
        EXPECT_GE(worst, c.name == "Cached" ? 48 : 570 - 1e-9);
    } else {
        // With no frame timed there is no worst one, and none can be on time.
        EXPECT_EQ(out["onTime"], 0);
    }
}

// The keys that need at least one timed frame, all absent when only probes run.
const std::vector<std::string> timings = {"avgMs", "p95Ms", "maxMs", "renderFPS", "worstTime", "stageMs"};

// The cached case times three runs of 10 frames, hence 30 samples. The last argument names each
// test after its case.
INSTANTIATE_TEST_SUITE_P(BenchCommand, BenchOptions, ::testing::Values(
    // Frames 570 … 599: the run stops at the end of the timeline.
    OptionCase{"LateStart", {"--at", "9.5"}, 30, 0, {"stageMs", "worstTime"}, {"cacheSeconds"}},
    // Only the probes at 0, 300 and 599.
    OptionCase{"ProbesOnly", {"--frames", "0", "--scenes"}, 0, 3, {}, timings},
    OptionCase{"Cached", {"--cached", "--frames", "10"}, 30, 0, {"cacheSeconds", "worstTime"}, {"stageMs"}}),
    [](const ::testing::TestParamInfo<OptionCase>& param) { return param.param.name; });

TEST_F(BenchCommand, StartPastTheEndIsRefused) {
    // 10 s is frame 600, one past the last frame, 599.
    Result r = bench({"--at", "10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velbo: Start is outside the project\n");
}

TEST_F(BenchCommand, RunsWithoutADisplay) {
    fs::path exe = VELBO_EXE;
    // With both display variables empty, the xcb platform cannot connect, so the command passes
    // only if it never needs a display. Three runs of 5 frames give the 15 samples.
    Result r = runProgram(exe, {"bench", (dir_->path() / "p").string(), "--width", "160", "--frames", "5"},
                          {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(report(r)["samples"], 15);
}

TEST(BenchCommandProjects, ParsedOptionsReachTheProject) {
    TempDir dir;
    for (std::vector<std::string> options : {std::vector<std::string>{"--frames", "0", "--scenes"}, {"--entry", "alt.tsx", "--width", "+640"}}) {
        // The directory does not exist, so the options have to be parsed, "+640" included, before
        // the project can fail to load.
        options.insert(options.begin(), {"bench", (dir.path() / "absent").string()});
        Result r = runVelbo(options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The project's own error, not a usage error.
        EXPECT_EQ(r.err.rfind("velbo: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(BenchCommandProjects, SilentWholeTimeline) {
    TempDir dir;
    dir.write("p/project.ts", benchFilm("1"));
    Result r = runVelbo({"bench", (dir.path() / "p").string(), "--width", "64", "--full"});
    // --full times the timeline once from end to end: 1 s gives 60 samples, not three runs.
    ASSERT_EQ(r.status, 0) << r.err;
    json out = report(r);
    EXPECT_EQ(out["samples"], 60);
    EXPECT_EQ(out["timelineFrames"], 60);
    EXPECT_EQ(out["full"], true);
    // Without sound these keys stay in the report as empty arrays.
    for (const char* empty : {"sounds", "tracks", "sources"}) EXPECT_EQ(out[empty], json::array()) << empty;
    EXPECT_EQ(out["audioFrames"], 0);
    EXPECT_FALSE(out.contains("audioError"));
}

// The report counts the timeline's text lines and names where they came from.
TEST(BenchCommandProjects, TextLinesAndTheirTiming) {
    TempDir dir;
    dir.write("p/project.ts", benchFilm("1"));
    dir.write("p/data/lyrics.json", R"({"lines":[{"text":"la","start":0,"end":0.5,"words":[{"w":"a","start":0.25}]},{"text":"lo","start":0.5,"end":1}]})");
    // With no frames to time, the run is about the text data alone.
    Result r = runVelbo({"bench", (dir.path() / "p").string(), "--width", "64", "--frames", "0", "--scenes"});
    ASSERT_EQ(r.status, 0) << r.err;
    json out = report(r);
    EXPECT_EQ(out["subtitles"], 2);
    EXPECT_EQ(out["textTiming"], "lyrics");
    EXPECT_EQ(out["events"], 1);
}

TEST(BenchCommandProjects, WholeTimelineReportsProgressEvery1800Frames) {
    TempDir dir;
    // 31 s make 1860 frames, just past 1800, so exactly one progress line appears. It goes to the
    // error stream and leaves the JSON alone on the output.
    dir.write("p/project.ts", benchFilm("31"));
    Result r = runVelbo({"bench", (dir.path() / "p").string(), "--width", "16", "--full"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "1800/1860 preview frames\n");
    EXPECT_EQ(report(r)["samples"], 1860);
}

TEST(BenchCommandProjects, FailingFrameIsReportedAndEndsItsRun) {
    TempDir dir;
    // 4.5 s is frame 270, the first of the second run. That run ends without a sample, and the
    // other two give 2 × 60 = 120.
    dir.write("p/project.ts", benchFilm("10", "", "  if (Math.abs(t - 4.5) < 1e-9) throw new Error('broken frame');\n"));
    Result r = runVelbo({"bench", (dir.path() / "p").string(), "--width", "64"});
    EXPECT_EQ(r.status, 1);
    // The exit status is 1, yet the full report is still printed.
    json out = report(r);
    // An ASSERT, because the lines below index the first failure.
    ASSERT_EQ(out["failures"].size(), 1u) << r.out;
    EXPECT_EQ(out["failures"][0]["time"], 4.5);
    EXPECT_NE(out["failures"][0]["error"].get<std::string>().find("broken frame"), std::string::npos);
    EXPECT_EQ(out["samples"], 120);
}

} // namespace
} // namespace velbo::test
