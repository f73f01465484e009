#include "StudioApp.hpp"

#include "FileDialogs.hpp"

#include "StudioShell.hpp"

#include "studio/mcp/StudioMCP.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/preview/BackgroundWork.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "ui/ApplicationFont.hpp"

#include <QApplication>
#include <QCoreApplication>

namespace velbo {

namespace {

int argc = 1;
char name[] = "velbo";
char* argv[] = {name, nullptr};

} // namespace

int StudioApp::launch(const std::optional<std::filesystem::path>& directory, const std::optional<std::string>& entry,
                      double at, std::optional<std::int64_t> measure, bool cached, bool mcp,
                      std::vector<LibraryItem> catalog, const std::optional<std::filesystem::path>& referenceRoot,
                      bool synthesize) {
    QApplication application(argc, argv);
    applyApplicationFont();
    MainExecutor::install();

    StudioShell::Start start;
    // Measuring a library starts with its first project, with that project's entry.
    start.directory = catalog.empty() ? directory : std::optional(catalog.front().directory);
    start.entry = catalog.empty() || !catalog.front().entry ? entry : catalog.front().entry;
    start.seconds = at;
    start.measure = measure;
    start.cached = cached;
    start.mcp = mcp;
    start.catalog = std::move(catalog);

    StudioModel model;
    model.measuring = measure.has_value();
    model.automated = measure.has_value() || mcp;
    model.remembersLibrary = !model.automated;
    model.referenceRoot.set(referenceRoot);
    model.synthesize.set(synthesize);
    model.playback = PlaybackHooks::live();
    model.panels = std::make_shared<FileDialogs>();

    StudioShell shell(model, std::move(start), StudioDefaults());
    shell.launch();
    const int status = application.exec();
    model.close();
    BackgroundWork::settle();
    return status;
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
    const int status = application.exec();
    BackgroundWork::settle();
    return status;
}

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
