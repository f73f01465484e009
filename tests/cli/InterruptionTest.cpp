// End-to-end: SIGINT, SIGTERM and SIGHUP stop `render` and `export` mid-run, also while
// a script is stuck in an endless loop; nothing the run made stays, and the exit status
// is 128 + the signal.
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A film of `seconds` at 30 fps whose frame function loops forever from frame `stuck`
// on (never when negative), saying so on standard error first.
std::string film(int seconds, int stuck) {
    return "export default { title: 'Long', width: 160, height: 90, duration: " + std::to_string(seconds) +
           ", fps: 30,\n  scenes: [{ id: 'a', name: 'A', start: 0, duration: " + std::to_string(seconds) + " }] };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => {\n"
           "  if (" + std::to_string(stuck) + " >= 0 && t * 30 >= " + std::to_string(stuck) +
           ") { console.log('stuck'); for (;;) {} }\n"
           "  return { tSecs: t, width: 160, height: 90, layers: [{ sceneId: 'a', root: { kind: 'rect', x: 0, y: 0,"
           " w: 160, h: 90, fill: `rgb(${Math.round(t * 30) % 256}, 64, 128)` } }] }; };\n";
}

struct Case {
    const char* name;
    std::vector<std::string> command; // before -o
    const char* output;
    int stuck;   // frame where the script loops forever, or -1
    bool folder; // the signal waits for the hidden working folder beside the output
};

const Case cases[] = {
    {"RenderInEndlessScript", {"render", "p"}, "frame.png", 0, false},
    {"ExportMidMovie", {"export", "p"}, "movie.mp4", -1, true},
    {"ExportInEndlessScript", {"export", "p"}, "movie.mp4", 40, true},
};

class Interruption : public testing::TestWithParam<int> {};

TEST_P(Interruption, LeavesNothingAndExitsWithTheSignal) {
    int signal = GetParam();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("p/project.ts", film(600, c.stuck));
        fs::path out = dir.path() / "out";
        fs::create_directory(out);
        std::vector<std::string> arguments;
        for (const std::string& a : c.command) arguments.push_back(a == "p" ? (dir.path() / "p").string() : a);
        arguments.insert(arguments.end(), {"-o", (out / c.output).string()});
        bool sent = false;
        Watch watch;
        watch.seconds = 300;
        watch.tick = [&](pid_t pid, const Result& sofar, double) {
            if (sent) return;
            bool ready = (c.stuck < 0 || sofar.err.find("stuck") != std::string::npos) && (!c.folder || leftWorkingFolders(out));
            if (ready) sent = ::kill(pid, signal) == 0;
        };
        Result r = runVelbo(arguments, watch);
        ASSERT_TRUE(sent) << r.err;
        EXPECT_FALSE(r.overLimit);
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fileNames(out), std::set<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interruption, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                             return std::string(p.param == SIGINT ? "SIGINT" : p.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

} // namespace
} // namespace velbo::test
