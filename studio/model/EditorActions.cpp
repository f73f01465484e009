#include "EditorActions.hpp"

#include "StudioModel.hpp"

namespace velbo {

EditorActions EditorActions::of(StudioModel& model) {
    EditorActions a;
    StudioModel* m = &model;
    a.seek = [m](std::int64_t frame) { m->seek(frame); };
    a.play = [m](bool inWorkArea) { m->play(inWorkArea); };
    a.playRequested = [m] { return m->playRequested(); };
    a.changeLoop = [m](bool on, std::optional<ClosedRange> range) { m->changeLoop(on, range); };
    a.active = [m] { return m->active(); };
    a.playPrepared = [m] { m->playPrepared(); };
    a.preparePreview = [m](bool playWhenReady) { m->preparePreview(playWhenReady); };
    a.cancelPreview = [m] { m->cancelPreview(); };
    a.open = [m](std::optional<Path> folder, std::optional<std::string> entry, double at) { m->open(std::move(folder), std::move(entry), at); };
    a.reload = [m](std::optional<double> at) { m->reload(at); };
    a.close = [m] { m->close(); };
    a.choose = [m] { m->choose(); };
    // Until the library screen: remember the folder and switch to it.
    a.browse = [m](std::optional<Path> folder) {
        if (folder) m->libraryDirectory.set(*folder);
        else if (m->directory() && !m->libraryDirectory()) m->libraryDirectory.set(m->directory()->parent_path());
        m->showLibrary.set(true);
    };
    a.libraryKey = [](const KeyPress&) { return false; };
    a.save = [m](bool still, bool selection) { m->save(still, selection); };
    a.cancelExport = [m] { m->exportTask.cancel(); };
    return a;
}

} // namespace velbo
