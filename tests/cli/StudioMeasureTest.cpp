// End-to-end: `velbo studio … --measure` plays small projects in the real window
// (offscreen) and prints one JSON line per project; `velbo studio P` stays open.
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/RunVelbo.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A 320 × 180 film of `duration` seconds whose red bar grows with time.
std::string film(const std::string& duration, const std::string& extra = "") {
    return "export default { title: 'Measured', width: 320, height: 180, duration: " + duration + ", fps: 30,\n"
           "  scenes: [{ id: 'a', name: 'A', start: 0, duration: " + duration + " }]" +
           (extra.empty() ? "" : ", " + extra) + " };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180,\n"
           "  layers: [{ sceneId: 'a', root: { kind: 'node', x: 0, y: 0, w: 320, h: 180, children: [\n"
           "    { kind: 'node', x: 0, y: 0, w: 1 + t * 30, h: 180, fill: '#ff0000' }] } }] });\n";
}

// A 10-second film with one WAV clip as long (quiet 48 kHz stereo).
fs::path tenSeconds(const TempDir& dir, const std::string& name) {
    dir.write(name + "/project.ts", film("10", "audio: [{ src: 'hum.wav' }]"));
    writeConstantWav(dir.path() / name / "hum.wav", 2, 48000, 10 * 48000, 0.05f);
    return dir.path() / name;
}

// The Studio offscreen with its own settings and caches.
Result studio(const TempDir& dir, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "studio");
    Watch watch;
    watch.seconds = 300; // only a hang reaches this: a loaded machine may be slow
    watch.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                         "XDG_RUNTIME_DIR=" + dir.path().string()};
    return runVelbo(arguments, watch);
}

std::vector<nlohmann::json> lines(const std::string& out) {
    std::vector<nlohmann::json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) parsed.push_back(nlohmann::json::parse(line));
    return parsed;
}

const std::set<std::string> reportKeys = {
    "audioSamples", "cached",    "cachedFrames", "expected",     "first",          "firstFrameMs", "height",
    "maxAudioSkewMs", "maxGapMs", "missed",      "p95GapMs",     "path",           "prepareSeconds", "presented",
    "reachedEnd",   "screenHz",  "seconds",      "startupMs",    "steadyFPS",      "steadyMaxGapMs", "submittedFPS",
    "targetFPS",    "tracks",    "tracksReadyMs", "warnings",    "width"};

// The shape every report has, and the exit status it implies.
void expectReport(const nlohmann::json& report, const Result& r) {
    for (const auto& [key, value] : report.items()) EXPECT_TRUE(reportKeys.count(key)) << key;
    EXPECT_EQ(report.at("missed"), report.at("expected").get<int>() - report.at("presented").get<int>());
    EXPECT_EQ(report.at("targetFPS"), 60);
    EXPECT_EQ(report.at("screenHz"), 60);
    EXPECT_EQ(r.status, report.at("reachedEnd").get<bool>() ? 0 : 1) << r.err;
}

struct OneCase {
    std::string name;
    std::vector<std::string> options;
    int first;
    int expected;
    bool cached;
};

void PrintTo(const OneCase& c, std::ostream* os) { *os << c.name; }

class StudioMeasureOne : public ::testing::TestWithParam<OneCase> {};

TEST_P(StudioMeasureOne, ReportsTheSpanPlayed) {
    const OneCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> arguments{tenSeconds(dir, "p").string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Result r = studio(dir, arguments);
    auto reports = lines(r.out);
    ASSERT_EQ(reports.size(), 1u) << r.out << r.err;
    const nlohmann::json& report = reports[0];
    expectReport(report, r);
    EXPECT_EQ(report.at("first"), c.first);
    EXPECT_EQ(report.at("expected"), c.expected);
    EXPECT_EQ(report.at("cached"), c.cached);
    EXPECT_EQ(report.at("tracks"), nlohmann::json::array({"母带"}));
    EXPECT_GT(report.at("audioSamples").get<int>(), 0); // the sound advances, on a device or the null sink
    EXPECT_FALSE(report.contains("path"));
    // The window previews at the 4K fit whatever the project's size.
    EXPECT_EQ(report.at("width"), 3840);
    EXPECT_EQ(report.at("height"), 2160);
    if (c.cached) {
        EXPECT_TRUE(report.contains("prepareSeconds"));
        EXPECT_GE(report.at("cachedFrames").get<int>(), 1);
    } else {
        EXPECT_FALSE(report.contains("prepareSeconds"));
        EXPECT_EQ(report.at("cachedFrames"), 0);
    }
    // The sorted keys of the one writer.
    EXPECT_EQ(r.out.rfind("{\"audioSamples\":", 0), 0u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(StudioMeasure, StudioMeasureOne, ::testing::Values(
    OneCase{"FromTheStart", {"--measure", "30"}, 0, 30, false},
    OneCase{"FromThreeSeconds", {"--at", "3", "--measure", "30"}, 180, 30, false},
    // Few frames: the window pre-renders at its 4K width, slow without a GPU.
    OneCase{"Cached", {"--measure", "4", "--cached"}, 0, 4, true}),
    [](const auto& p) { return p.param.name; });

TEST(StudioMeasure, FailuresEndWithStatusOne) {
    TempDir dir;
    dir.write("short/project.ts", film("0.02"));
    fs::create_directories(dir.path() / "empty");

    Result tooShort = studio(dir, {(dir.path() / "short").string(), "--measure", "2"});
    EXPECT_EQ(tooShort.status, 1);
    EXPECT_EQ(tooShort.out, "{\"error\":\"Too few frames remaining\"}\n");
    EXPECT_TRUE(tooShort.err.ends_with("\nstudio: Too few frames remaining\n") ||
                tooShort.err == "studio: Too few frames remaining\n")
        << tooShort.err;

    // A folder without a project fails with the engine's own message.
    Result empty = studio(dir, {(dir.path() / "empty").string(), "--measure", "2"});
    EXPECT_EQ(empty.status, 1);
    auto failure = lines(empty.out);
    ASSERT_EQ(failure.size(), 1u) << empty.out;
    ASSERT_TRUE(failure[0].contains("error"));
    EXPECT_EQ(failure[0].size(), 1u);
    const std::string message = failure[0]["error"];
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(empty.err.ends_with("studio: " + message + "\n")) << empty.err;
    // The same text the command line gives for that folder.
    Result inspect = runVelbo({"inspect", (dir.path() / "empty").string()});
    EXPECT_EQ(inspect.err, "velbo: " + message + "\n");
}

// A library measured project by project in path order, each from its own start.
TEST(StudioMeasure, EveryProjectOfALibrary) {
    TempDir dir;
    tenSeconds(dir, "lib/a-ten");
    dir.write("lib/b-two/project.ts", film("2"));
    dir.write("lib/c-one/project.ts", film("0.02"));
    Result r = studio(dir, {(dir.path() / "lib").string(), "--all", "--measure", "120"});
    EXPECT_EQ(r.status, 1);
    auto reports = lines(r.out);
    ASSERT_EQ(reports.size(), 3u) << r.out << r.err;
    EXPECT_EQ(reports[0].at("path"), "a-ten");
    EXPECT_EQ(reports[0].at("first"), 270);
    EXPECT_EQ(reports[0].at("expected"), 120);
    EXPECT_EQ(reports[1].at("path"), "b-two");
    EXPECT_EQ(reports[1].at("first"), 0);
    EXPECT_EQ(reports[1].at("expected"), 120);
    EXPECT_EQ(reports[2], (nlohmann::json{{"error", "Too few frames remaining"}, {"path", "c-one"}}));
    EXPECT_EQ(r.err.substr(r.err.find("studio: ")), "studio: Too few frames remaining\n");
}

// Without --measure the window stays until it is closed: here, until the watch kills it.
TEST(StudioMeasure, TheWindowStaysOpen) {
    TempDir dir;
    fs::path project = tenSeconds(dir, "p");
    Watch watch;
    watch.seconds = 4;
    watch.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (dir.path() / "config").string()};
    Result r = runVelbo({"studio", project.string()}, watch);
    EXPECT_TRUE(r.overLimit) << r.status << r.err;
    EXPECT_EQ(r.out, "");
}

// Beside the window, the MCP server's input ending (here at once) quits with status 0
// when no export runs.
TEST(StudioMeasure, BesideTheWindowTheEndOfInputQuits) {
    TempDir dir;
    fs::path project = tenSeconds(dir, "p");
    Result r = studio(dir, {project.string(), "--mcp"});
    EXPECT_FALSE(r.overLimit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
} // namespace velbo::test
