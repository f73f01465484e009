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
    a.open = [](std::optional<Path>, std::optional<std::string>, double) {};
    a.reload = [](std::optional<double>) {};
    a.close = [] {};
    a.choose = [] {};
    a.browse = [m](std::optional<Path> folder) { m->browse(std::move(folder)); };
    a.libraryKey = [m](const KeyPress& press) { return m->libraryKey(press); };
    a.save = [](bool, bool) {};
    a.cancelExport = [m] { m->exportTask.cancel(); };
    return a;
}

} // namespace velbo
