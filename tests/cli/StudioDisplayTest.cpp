// Without a display the Studio says so in one line and exits 1, where Qt alone would
// abort the process: with no display named, and with one that cannot be reached.
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

// Starts the Studio with no display named and with one that nobody serves, each with and without
// --measure, and expects status 1, one line on the error stream and nothing on standard output.
// Each case sets its own display variables, so the result does not depend on the session running
// the tests.
TEST(StudioDisplay, NoDisplayIsOneLineAndStatusOne) {
    TempDir dir;
    dir.write("film/project.ts", "export default { title: 'T', width: 64, height: 36, duration: 1, fps: 30, scenes: [] };\n");
    const std::string film = (dir.path() / "film").string();
    // Expected only in the --measure cases, since a window that is to be seen gains nothing from
    // an offscreen platform.
    const std::string hint = "; set QT_QPA_PLATFORM=offscreen to measure without one";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string display;
        std::string message;
    } cases[] = {
        {"measure, no display named", {"studio", film, "--measure", "30"}, "",
         "velbo: no display (DISPLAY and WAYLAND_DISPLAY are unset)" + hint + "\n"},
        {"window, no display named", {"studio"}, "", "velbo: no display (DISPLAY and WAYLAND_DISPLAY are unset)\n"},
        {"measure, a display nobody serves", {"studio", film, "--measure", "full"}, ":93751",
         "velbo: no display: the window system did not start (cannot connect to :93751)" + hint + "\n"},
        {"window, a display nobody serves", {"studio", film}, ":93751",
         "velbo: no display: the window system did not start (cannot connect to :93751)\n"},
    };
    for (const Case& c : cases) {
        Watch watch;
        // A Studio that did open would stay open; the limit turns that into a failure.
        watch.seconds = 60;
        // Empty values count as unset. Clearing the platform keeps an inherited offscreen setting
        // from letting the Studio start.
        watch.environment = {"DISPLAY=" + c.display, "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                             "XDG_CONFIG_HOME=" + (dir.path() / "config").string()};
        Result r = runVelbo(c.arguments, watch);
        EXPECT_FALSE(r.overLimit) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

} // namespace
} // namespace velbo::test
