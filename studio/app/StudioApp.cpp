/*
 * Starts the application in one of two forms, with a window or serving MCP without one, and ends
 * both through the same loop. launch checks for a display, creates the Qt application while
 * startingMessages handles its messages, fills a StudioModel and gives it to a StudioShell; runMCP
 * prepares its model with windowless and serves it directly. In both, the Qt application and
 * MainExecutor are set up before the model, and run turns the loop's status or a signal into the
 * exit status.
 */
#include "StudioApp.hpp"

#include "FileDialogs.hpp"
#include "StudioInterruption.hpp"
#include "StudioShell.hpp"

#include "engine/base/Interruption.hpp"
#include "engine/base/RuzodiError.hpp"

#include "studio/mcp/StudioMCP.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/preview/BackgroundWork.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "ui/ApplicationFont.hpp"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace velbo {

namespace {

// QApplication and QCoreApplication keep references to these for as long as they live, so they
// have static storage instead of being locals.
int argc = 1;
char name[] = "velbo";
char* argv[] = {name, nullptr};

constexpr const char* measureHint = "; set QT_QPA_PLATFORM=offscreen to measure without one";

// A Qt message handler is a plain function that captures nothing, so launch passes it this flag
// and takes back the held messages through statics.
bool measuringWindow = false;
QtMessageHandler earlier = nullptr;
std::vector<std::pair<QtMsgType, QString>> held;

// While the window system starts: its warnings are held back, and its fatal error (no
// display to connect to) becomes one line and status 1 instead of an abort.
void startingMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        held.emplace_back(type, text);
        return;
    }
    std::string line = "velbo: no display: the window system did not start";
    const QByteArray display = qgetenv("DISPLAY");
    if (!display.isEmpty()) line += " (cannot connect to " + display.toStdString() + ")";
    if (measuringWindow) line += measureHint;
    line += "\n";
    // _exit skips the usual flushing of stdio, so buffered output has to be written out first.
    std::fflush(stdout);
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(1);
}

} // namespace

// One non-empty variable is enough. Only its presence is tested: a DISPLAY that names an
// unreachable server passes here and ends in startingMessages instead.
std::optional<std::string> StudioApp::missingDisplay(bool measuring) {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(name)) return std::nullopt;
    return std::string("no display (DISPLAY and WAYLAND_DISPLAY are unset)") + (measuring ? measureHint : "");
}

int StudioApp::run(StudioModel& model) {
    StudioInterruption interruption([&model](int) {
        model.close();
        // This 1 only stops the loop; run replaces it with 128 + the signal before returning.
        QCoreApplication::exit(1);
    });
    const int status = QCoreApplication::exec();
    // Covers every way out of the loop. After a signal or the end of MCP input the model has been
    // closed already, so close must allow a repeated call.
    model.close();
    BackgroundWork::settle();
    // Read after the work has settled, so a signal that arrives meanwhile still counts: SIGINT (2)
    // gives 130, SIGTERM (15) gives 143.
    if (int signal = Interruption::signal()) return 128 + signal;
    return status;
}

int StudioApp::launch(const std::optional<std::filesystem::path>& directory, const std::optional<std::string>& entry,
                      double at, std::optional<std::int64_t> measure, bool cached, bool mcp,
                      std::vector<LibraryItem> catalog, const std::optional<std::filesystem::path>& referenceRoot,
                      bool synthesize) {
    if (auto missing = missingDisplay(measure.has_value())) throw RuzodiError(*missing);
    measuringWindow = measure.has_value();
    earlier = qInstallMessageHandler(startingMessages);
    QApplication application(argc, argv);
    qInstallMessageHandler(earlier);
    // Replayed in order through the previous handler, with an empty context because only type and
    // text were kept.
    for (const auto& [type, text] : held) earlier(type, QMessageLogContext(), text);
    held.clear();
    applyApplicationFont();
    FileDialogs::translateQt();
    MainExecutor::install();

    StudioShell::Start start;
    // Measuring a library starts with its first project, with that project's entry.
    start.directory = catalog.empty() ? directory : std::optional(catalog.front().directory);
    start.entry = catalog.empty() || !catalog.front().entry ? entry : catalog.front().entry;
    start.seconds = at;
    start.measure = measure;
    start.cached = cached;
    start.mcp = mcp;
    // Moved last, since the lines above still read catalog.front().
    start.catalog = std::move(catalog);

    StudioModel model;
    model.measuring = measure.has_value();
    model.automated = measure.has_value() || mcp;
    model.remembersLibrary = !model.automated;
    model.referenceRoot.set(referenceRoot);
    model.synthesize.set(synthesize);
    model.playback = PlaybackHooks::live();
    model.panels = std::make_shared<FileDialogs>();

    // Declared after model so that it is destroyed first: its destructor still uses the view built
    // on the model.
    StudioShell shell(model, std::move(start), StudioDefaults());
    shell.launch();
    return run(model);
}

int StudioApp::runMCP(const std::optional<std::filesystem::path>& directory, const std::optional<std::string>& entry,
                      const std::optional<std::filesystem::path>& referenceRoot, bool synthesize) {
    // Never a display: whatever the environment names, nothing here may need one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    MainExecutor::install();

    StudioModel model;
    windowless(model, referenceRoot, synthesize);
    // The project opens on the first tool call that needs it (none = the built-in example);
    // with no window to keep, the end of input closes the model and ends.
    StudioMCP::serve(
        model, [&model, directory, entry] { model.open(directory, entry, 0); },
        [&model] {
            model.close();
            QCoreApplication::exit(0);
        });
    return run(model);
}

// Unlike launch, leaves model.panels alone. It has to run before the model is served, so that the
// first project opens with these settings.
void StudioApp::windowless(StudioModel& model, const std::optional<std::filesystem::path>& referenceRoot,
                           bool synthesize) {
    model.automated = true;
    model.remembersLibrary = false;
    model.referenceRoot.set(referenceRoot);
    model.synthesize.set(synthesize);
    model.previewWidth.set(0);
    model.muted.set(true);
    model.playback = PlaybackHooks::live();
}

} // namespace velbo
