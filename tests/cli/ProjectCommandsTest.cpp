// End-to-end: inspect, frame and check on real project folders.
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

const std::string three = std::string(VELBO_FIXTURES) + "/three-scenes";

TEST(ProjectCommands, InspectPrintsMetadataAndSceneTable) {
    Result r = runVelbo({"inspect", three});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole text is compared, column spacing included. The scenes add up to 1.5 + 2.25 + 0.25
    // = 4 seconds, 4 * 30 gives the 120 frames, and each start is the sum of the durations before
    // it, so Outro begins at 3.75.
    EXPECT_EQ(r.out,
              "Three\n"
              "640\u00d7360 \u00b7 30.0 fps \u00b7 4.0s \u00b7 120 frames\n"
              "    Start     Duration  Scene\n"
              "    0.000s     1.500s  Intro\n"
              "    1.500s     2.250s  The middle part\n"
              "    3.750s     0.250s  Outro\n");
}

// Keys come out in alphabetical order at both levels and whole numbers carry no fraction, which
// keeps the line stable enough to compare as text. The title "Alternate" shows that --entry chose
// the other file.
TEST(ProjectCommands, InspectJsonIsOneSortedLine) {
    Result r = runVelbo({"inspect", three, "--entry", "alt.tsx", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"({"duration":4,"fps":30,"frameCount":120,"height":360,"scenes":[)"
              R"({"duration":1.5,"id":"intro","name":"Intro","start":0},)"
              R"({"duration":2.25,"id":"middle","name":"The middle part","start":1.5},)"
              R"({"duration":0.25,"id":"outro","name":"Outro","start":3.75}],"title":"Alternate","width":640})"
              "\n");
}

TEST(ProjectCommands, FrameByTimeAndByIndex) {
    Result at = runVelbo({"frame", three, "--at", "0.1"});
    // At 30 fps index 3 stands for 3 / 30 = 0.1 seconds, so both ways of asking must give the same
    // bytes.
    Result index = runVelbo({"frame", three, "--index", "3"});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_EQ(at.out, index.out);
    EXPECT_EQ(at.out.find('\n'), at.out.size() - 1); // one line
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the scene's content after "root" is left open.
    EXPECT_EQ(at.out.rfind(R"({"tSecs":0.1,"width":640,"height":360,"layers":[{"sceneId":"intro","root":)", 0), 0u) << at.out;

    // Two seconds fall in the middle scene, which runs from 1.5 up to 3.75.
    Result middle = runVelbo({"frame", three, "--at", "2"});
    EXPECT_NE(middle.out.find(R"("sceneId":"middle")"), std::string::npos);
    EXPECT_NE(middle.out.find(R"("text":"Middle")"), std::string::npos);

    // With 120 frames the last index is 119, so 120 is the first one refused. The exit status is 2
    // here, unlike the 1 of the project failures further down.
    Result outside = runVelbo({"frame", three, "--index", "120"});
    EXPECT_EQ(outside.status, 2);
    // Compares just the first line of standard error, so further lines may follow it.
    EXPECT_EQ(outside.err.substr(0, outside.err.find('\n')), "velbo: Frame index must be in 0..<120");
    Result negative = runVelbo({"frame", three, "--index", "-1"});
    EXPECT_EQ(negative.err.substr(0, negative.err.find('\n')), "velbo: Frame index must be in 0..<120");
}

TEST(ProjectCommands, FramesCanCarryPathCommandsFromTheHost) {
    TempDir dir;
    // The second argument of rawFilm is the expression each frame evaluates to. Here it calls a
    // function supplied by the host and puts the returned numbers straight into the frame.
    dir.write("project.ts", rawFilm("", "({ tSecs: t, cmds: (globalThis as any).__velboPathCommands('{\"box\":[0,0,1,1]}'), layers: [] })"));
    Result r = runVelbo({"frame", dir.path().string(), "--at", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The corners of the box appear in the order 0,0 then 1,0 then 1,1 then 0,1. Keys keep the
    // order the script wrote them in, unlike the sorted JSON of `inspect`.
    EXPECT_EQ(r.out, R"({"tSecs":0,"cmds":[1,0,0,2,1,0,2,1,1,2,0,1,5],"layers":[]})" "\n");
}

TEST(ProjectCommands, CheckPrintsTheSummaryLine) {
    Result r = runVelbo({"check", three});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK \u00b7 Three \u00b7 3 scenes \u00b7 120 frames\n");
}

// One project folder and the command that must fail on it. `name` becomes part of the test's name,
// so it may hold only letters, digits and underscores. In `files` a key starting with "link:"
// makes a symbolic link, and its value is then the target instead of the content.
struct FailureCase {
    std::string name;
    Files files;
    std::vector<std::string> args; // after the command; "{p}" is the project folder
    std::string message;           // after "velbo: "; "{p}" is the project folder
};

// GoogleTest looks this function up by the argument's type; without it a failing case would be
// printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ProjectFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProjectFailures, OneLineAndExit1) {
    const FailureCase& c = GetParam();
    TempDir dir;
    // The expected messages contain the full path. Resolving links in the temporary folder first
    // keeps them equal to what the program prints if it resolves the path itself. The folder "p"
    // is added afterwards because canonical requires an existing path.
    fs::path p = fs::canonical(dir.path()) / "p";
    fs::create_directories(p);
    for (const auto& [name, bytes] : c.files) {
        // "link:" is five characters long, so "link:lib" with the value "/tmp" creates p/lib
        // pointing to /tmp.
        if (name.rfind("link:", 0) == 0) fs::create_symlink(bytes, p / name.substr(5));
        else dir.write("p/" + name, bytes);
    }
    // Replaces the first "{p}" only, which is enough as no argument or message holds two.
    auto fill = [&](std::string s) {
        if (auto at = s.find("{p}"); at != std::string::npos) s.replace(at, 3, p.string());
        return s;
    };
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(fill(a));
    Result r = runVelbo(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Comparing all of standard error proves there is exactly one line, with no stack trace or
    // usage text after it.
    EXPECT_EQ(r.err, "velbo: " + fill(c.message) + "\n");
}

// A valid project, appended to a failing import or statement in several cases so that the first
// line alone can be the cause of the error.
const std::string film = rawFilm();

// Some cases depend on order or counting. BadScene reports index 1 because scenes count from 0 and
// the second has the negative duration. CheckNamesTheFailingFrame returns an empty object at time
// 0, so the check already stops at frame 0 and the later throw is not reached. TimeOutside exits
// with 1, although a frame index out of range exits with 2. NotUtf8 relies on the byte 0xff, which
// cannot occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(ProjectCommands, ProjectFailures, ::testing::Values(
    FailureCase{"MissingFolder", {}, {"inspect", "{p}/absent"}, "No project.tsx or project.ts in {p}/absent"},
    FailureCase{"MissingEntry", {{"main.tsx", film}}, {"check", "{p}"}, "No project.tsx or project.ts in {p}"},
    FailureCase{"MissingNamedEntry", {{"project.ts", film}}, {"check", "{p}", "--entry", "alt.tsx"}, "Module not found: ./alt.tsx"},
    FailureCase{"ModuleThrows", {{"project.ts", "import './a';\n" + film}, {"a.ts", "throw new Error('broken');\n"}},
                {"inspect", "{p}"}, "a.ts: Error: broken"},
    FailureCase{"NoDefaultExport", {{"project.ts", "export const x = 1;\n"}}, {"inspect", "{p}"},
                "Expected a default export from defineRuzodi with at least one scene"},
    FailureCase{"BadScene", {{"project.tsx", "import { defineRuzodi } from 'velbo';\n"
                                             "export default defineRuzodi({ title: 'S', scenes: [{ id: 'a', duration: 1 }, { id: 'b', duration: -1 }] });\n"}},
                {"inspect", "{p}"}, "Invalid scene at index 1"},
    FailureCase{"FrameThrows", {{"project.ts", rawFilm("", "{ throw new Error('no frame at ' + t); }")}},
                {"frame", "{p}", "--at", "0.5"}, "frame 0.5s: Error: no frame at 0.5"},
    FailureCase{"CheckNamesTheFailingFrame", {{"project.ts", rawFilm("", "{ if (t > 1) throw new TypeError('late'); return {}; }")}},
                {"check", "{p}"}, "Invalid frame 0 at 0.0s"},
    FailureCase{"CheckFrameThrows", {{"project.ts", rawFilm("", "{ throw new TypeError('late'); }")}},
                {"check", "{p}"}, "frame 0.0s: TypeError: late"},
    FailureCase{"FrameUndefined", {{"project.ts", rawFilm("", "undefined")}}, {"frame", "{p}", "--at", "0"},
                "Serialization failed for frame 0.0s"},
    FailureCase{"TimeOutside", {{"project.ts", film}}, {"frame", "{p}", "--at", "-1"}, "Time outside [0, 2.0)"},
    FailureCase{"PrivateImport", {{"project.ts", "import 'velbo/_scene2d';\n" + film}}, {"check", "{p}"},
                "Private SDK module: velbo/_scene2d"},
    FailureCase{"LinkLeavesProject", {{"project.ts", "import './lib/x';\n" + film}, {"link:lib", "/tmp"}}, {"check", "{p}"},
                "Path escapes project: x"},
    FailureCase{"UnresolvedAwait", {{"project.ts", "await new Promise(() => {});\n" + film}}, {"check", "{p}"},
                "project.ts: Unresolved top-level await"},
    FailureCase{"NotUtf8", {{"project.ts", "import './a';\n" + film}, {"a.ts", "export const s = '\xff';\n"}}, {"check", "{p}"},
                "Cannot read {p}/a.ts: not UTF-8 text"}),
    [](const auto& p) { return p.param.name; });

TEST(ProjectCommands, ScriptLibraryFilmsWithTimelineExports) {
    TempDir dir;
    writeFiles(dir, {{"project.tsx", "import { defineRuzodi } from 'zq:ruzodi';\n"
                                     "export const CLOCK = { bpm: 100, beatSec: 0.6, offset: 0.1 };\n"
                                     "export default defineRuzodi({ title: 'Lib', width: 320, height: 180, fps: 24,\n"
                                     "  scenes: [{ id: 'one', duration: 1, render: () => <rect w={10} h={10} fill=\"red\" /> },\n"
                                     "           { id: 'two', name: 'Two', duration: 1 }] });\n"},
                     {"project.meta", R"({"shared":{"size":[320,180]}})"}});
    Result inspect = runVelbo({"inspect", dir.path().string()});
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    // Scene "one" has no name, so its id is shown in its place. No total duration is given either:
    // 1 + 1 = 2 seconds, and at 24 fps that makes 48 frames.
    EXPECT_EQ(inspect.out, "Lib\n320\u00d7180 \u00b7 24.0 fps \u00b7 2.0s \u00b7 48 frames\n    Start     Duration  Scene\n"
                           "    0.000s     1.000s  one\n    1.000s     1.000s  Two\n");
    Result check = runVelbo({"check", dir.path().string()});
    EXPECT_EQ(check.out, "OK \u00b7 Lib \u00b7 2 scenes \u00b7 48 frames\n") << check.err;
}

} // namespace
} // namespace velbo::test
