#include "EditorActions.hpp"

#include "StudioModel.hpp"

#include <algorithm>

namespace velbo {

// SEAM: playback, loading, pre-render and export are other parts of the model. Until they
// are in, these stand-ins keep the window usable: seek and loop act on the observed
// properties, play only raises the flag, and the rest do nothing. Each entry becomes a
// plain call of the model's own operation.
EditorActions EditorActions::of(StudioModel& model) {
    EditorActions a;
    StudioModel* m = &model;
    a.seek = [m](std::int64_t frame) {
        if (!m->previewReady()) return;
        m->playing.set(false);
        m->waitingForCache.set(false);
        m->waitingForSound.set(false);
        m->index.set(std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(m->info()->timeline.count - 1, 0)));
    };
    a.play = [m](bool) {
        if (m->previewReady()) m->playing.set(true);
    };
    a.playRequested = [m] { return m->playing() || m->waitingForCache() || m->waitingForSound(); };
    a.changeLoop = [m](bool on, std::optional<ClosedRange> range) {
        if (range) m->area.set(*range);
        m->loop.set(on);
    };
    a.active = [m] {
        if (!m->info()) return 0;
        const auto& scenes = m->info()->scenes;
        int found = 0;
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (scenes[i].start <= m->time() + 0.0000001) found = static_cast<int>(i);
        return found;
    };
    a.playPrepared = [] {};
    a.preparePreview = [](bool) {};
    a.cancelPreview = [] {};
    a.open = [m](std::optional<Path> folder, std::optional<std::string> entry, double at) {
        m->open(std::move(folder), std::move(entry), at);
    };
    a.reload = [](std::optional<double>) {};
    a.close = [m] { m->close(); };
    a.choose = [] {};
    // Until the library screen: remember the folder and switch to it.
    a.browse = [m](std::optional<Path> folder) {
        if (folder) m->libraryDirectory.set(*folder);
        else if (m->directory() && !m->libraryDirectory()) m->libraryDirectory.set(m->directory()->parent_path());
        m->showLibrary.set(true);
    };
    a.libraryKey = [](const KeyPress&) { return false; };
    a.save = [](bool, bool) {};
    a.cancelExport = [m] { m->exportTask.cancel(); };
    return a;
}

} // namespace velbo
