// End-to-end: a project's console lines reach standard error, whole, and change no
// output: frame JSON stays on standard output and export progress stays readable.
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace velbo::test {
namespace {

// A film of `frames` frames at 30 fps that logs `logging` at load and once per frame.
std::string loggingFilm(int frames, bool logging) {
    std::string size = "width: 32, height: 18";
    return std::string("import { defineRuzodi } from 'velbo';\n") +
           (logging ? "console.log('loaded', { size: [32, 18], name: 'logs' });\n" : "") +
           "export default defineRuzodi({ title: 'Logs', " + size + ", fps: 30, duration: " + std::to_string(frames) + " / 30,\n"
           "  frame: (t, ctx) => {\n" +
           (logging ? "    console.log('frame', ctx.frame, { t: Math.round(t * 1000) / 1000 });\n" : "") +
           "    return <rect w={32} h={18} fill=\"#336699\" />;\n"
           "  },\n"
           "});\n";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(ScriptLogging, FramePrintsLogsOnStandardErrorAndTheSameJSON) {
    TempDir dir;
    dir.write("quiet/project.tsx", loggingFilm(3, false));
    dir.write("loud/project.tsx", loggingFilm(3, true));
    Result quiet = runVelbo({"frame", "quiet", "--index", "2"}, dir.path());
    Result loud = runVelbo({"frame", "loud", "--index", "2"}, dir.path());
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(loud.err, "loaded { size: [ 32, 18 ], name: 'logs' }\nframe 2 { t: 0.067 }\n");
    EXPECT_EQ(loud.out, quiet.out);
}

// Each frame evaluation logs one line; progress lines come through whole between them.
TEST(ScriptLogging, ExportLogsOncePerFrameBesideWholeProgressLines) {
    TempDir dir;
    dir.write("p/project.tsx", loggingFilm(130, true));
    Result r = runVelbo({"export", "p", "-o", "logs.mp4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (dir.path() / "logs.mp4").string() + "\n");

    static const std::regex frameLine(R"(frame (\d+) \{ t: [0-9.]+ \})");
    std::multiset<int> logged;
    std::vector<std::string> progress;
    for (const std::string& line : lines(r.err)) {
        std::smatch m;
        if (std::regex_match(line, m, frameLine)) logged.insert(std::stoi(m[1]));
        else if (line.find("frames") != std::string::npos) progress.push_back(line);
        else EXPECT_EQ(line, "loaded { size: [ 32, 18 ], name: 'logs' }");
    }
    std::multiset<int> expected;
    for (int i = 0; i < 130; ++i) expected.insert(i);
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(progress, (std::vector<std::string>{"120/130 frames", "130/130 frames"}));
}

} // namespace
} // namespace velbo::test
