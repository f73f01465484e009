// SIGINT, SIGTERM and SIGHUP end a Studio that is exporting as quitting does: the export
// is cancelled and leaves nothing behind, the model is closed, and the status is 128 +
// the signal. The Studio runs in a child process (this test binary again, running only
// the child case) so that the signal is a real one.
#include "studio/app/StudioApp.hpp"
#include "studio/app/StudioShell.hpp"
#include "studio/model/StudioModel.hpp"

#include "engine/base/Interruption.hpp"
#include "support/ScriptedPanels.hpp"
#include "tests/support/RunVelbo.hpp"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* childCase = "StudioSignals.ExportingChild";

// Ten minutes of a small film: its export runs long after the signal.
const char* longFilm =
    "export default { title: 'Long', width: 160, height: 90, duration: 600, fps: 30,\n"
    "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 600 }] };\n"
    "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 160, height: 90, layers: [{ sceneId: 'a',\n"
    "  root: { kind: 'rect', x: 0, y: 0, w: 160, h: 90, fill: `rgb(${Math.round(t * 30) % 256}, 64, 128)` } }] });\n";

bool workingFolderIn(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(".velbo-", 0) == 0) return true;
    return false;
}

// The child: the Studio window on the film, exporting it as soon as it is ready, run
// as the `studio` command runs it. It says "closed" only when the run ended through the
// application loop with the model closed, not through the signal's last-resort exit.
TEST(StudioSignals, ExportingChild) {
    const QString folder = qEnvironmentVariable("VELBO_SIGNALS_CHILD");
    if (folder.isEmpty()) GTEST_SKIP() << "started by StudioSignals.AnExportEndsAsQuittingDoes";
    const fs::path dir = folder.toStdString();
    Interruption::install();
    StudioModel model;
    auto panels = std::make_shared<ScriptedPanels>();
    panels->answers.push_back(dir / "out" / "movie.mp4");
    model.panels = panels;
    StudioShell::Start start;
    start.directory = dir / "film";
    StudioShell shell(model, start, StudioDefaults(dir / "studio.conf"));
    shell.launch();
    bool asked = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (asked || !model.previewReady()) return;
        asked = true;
        model.save(false, false);
    });
    poll.start();
    const int status = StudioApp::run(model);
    std::printf("closed %s\n", model.info() ? "with a project" : "empty");
    std::fflush(stdout);
    ::_exit(status);
}

TEST(StudioSignals, AnExportEndsAsQuittingDoes) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        dir.write("film/project.ts", longFilm);
        fs::create_directory(dir.path() / "out");
        bool sent = false;
        double sentAt = 0;
        Watch watch;
        watch.seconds = 180;
        watch.environment = {"VELBO_SIGNALS_CHILD=" + dir.path().string(),
                             "XDG_CONFIG_HOME=" + (dir.path() / "config").string()};
        watch.tick = [&](pid_t pid, const Result&, double seconds) {
            if (sent || !workingFolderIn(dir.path() / "out")) return;
            sent = ::kill(pid, signal) == 0;
            sentAt = seconds;
        };
        const auto started = std::chrono::steady_clock::now();
        Result r = runProgram(fs::read_symlink("/proc/self/exe"), {std::string("--gtest_filter=") + childCase}, watch);
        const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(sent) << r.out << r.err;
        EXPECT_FALSE(r.overLimit);
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        EXPECT_NE(r.out.find("closed empty"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << "the movie or its working folder was left";
        std::printf("signal %d: the Studio ended %.2f s after it\n", signal, ended - sentAt);
    }
}

} // namespace
} // namespace velbo::test
