#include "StudioApp.hpp"

#include "studio/mcp/StudioMCP.hpp"

#include "studio/model/StudioModel.hpp"
#include "studio/preview/BackgroundWork.hpp"
#include "studio/runtime/MainExecutor.hpp"

#include <QCoreApplication>

namespace velbo {

int StudioApp::runMCP(const std::optional<std::filesystem::path>& directory, const std::optional<std::string>& entry,
                      const std::optional<std::filesystem::path>& referenceRoot, bool synthesize) {
    // Never a display: whatever the environment names, nothing here may need one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "velbo";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    MainExecutor::install();

    StudioModel model;
    model.automated = true;
    model.remembersLibrary = false;
    model.referenceRoot.set(referenceRoot);
    model.synthesize.set(synthesize);
    model.previewWidth.set(0);
    model.muted.set(true);
    model.playback = PlaybackHooks::live();
    // The project opens on the first tool call that needs it (none = the built-in example).
    StudioMCP::serve(model, [&model, directory, entry] { model.open(directory, entry, 0); });
    const int status = application.exec();
    BackgroundWork::settle();
    return status;
}

} // namespace velbo
