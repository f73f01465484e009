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
    a.browse = [m](std::optional<Path> folder) { m->browse(std::move(folder)); };
    a.libraryKey = [m](const KeyPress& press) { return m->libraryKey(press); };
    a.save = [m](bool still, bool selection) { m->save(still, selection); };
    a.cancelExport = [m] { m->exportTask.cancel(); };
    return a;
}

} // namespace velbo
