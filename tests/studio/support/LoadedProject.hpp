#pragma once

#include "MainLoop.hpp"

#include "studio/model/SourceEventWatcher.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/ManualClock.hpp"

#include "tests/support/ProjectFiles.hpp"

#include <string>
#include <vector>

namespace velbo::test {

// A 64 × 36 film of `duration` seconds at 30 fps whose red bar grows with time; `scenes`
// is the scene list's body, `extra` more keys of the default export.
inline std::string tinyFilm(double duration, const std::string& scenes = "", const std::string& extra = "") {
    std::string d = std::to_string(duration);
    std::string list = scenes.empty() ? "{ id: 'a', name: 'A', start: 0, duration: " + d + " }" : scenes;
    return "export default { title: 'Tiny', width: 64, height: 36, duration: " + d + ", fps: 30,\n"
           "  scenes: [" + list + "]" + (extra.empty() ? "" : ", " + extra) + " };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 64, height: 36, layers: [{ sceneId: 'a',\n"
           "  root: { kind: 'node', x: 0, y: 0, w: 64, h: 36, children: [\n"
           "    { kind: 'node', x: 0, y: 0, w: 1 + t * 6, h: 36, fill: '#ff0000' }] } }] });\n";
}

inline const std::string brokenFilm = "throw new Error('broken on purpose');\n";

// Playback as the model's plain hooks do it, remembering the volumes of the players asked for.
class RecordingPlayback final : public PlaybackHooks {
public:
    void pause(StudioModel& model) override { plain_->pause(model); }
    void play(StudioModel& model, bool inWorkArea) override {
        ++plays;
        plain_->play(model, inWorkArea);
    }
    void show(StudioModel& model, DrawnFrame frame) override { plain_->show(model, std::move(frame)); }
    void audio(StudioModel& model, double t, bool restart) override { plain_->audio(model, t, restart); }
    std::shared_ptr<AudioPlayer> player(StudioModel&, const StudioSound&, float volume) override {
        volumes.push_back(volume);
        return nullptr;
    }
    std::optional<DrawnFrame> shown() const override { return plain_->shown(); }

    int plays = 0;
    std::vector<float> volumes;

private:
    std::shared_ptr<PlaybackHooks> plain_ = PlaybackHooks::plain();
};

// Waits until the model's load, sound and waveforms are done.
inline bool settled(StudioModel& model, double seconds = 20) {
    return runMainUntil([&] { return model.loadTask.isDone() && (!model.waveTask || model.waveTask.isDone()) && !model.loading(); },
                        seconds);
}

// Cancels the model's background work and waits until it has ended: a thumbnail or a
// sound still running script code on the pool when the test process exits would run
// into the script engine's teardown.
inline void quiesce(StudioModel& model) {
    std::vector<TaskHandle<>> tasks{model.loadTask, model.stripTask, model.waveTask, model.previewTask};
    for (const auto& task : tasks) task.cancel();
    runMainUntil([&] {
        for (const auto& task : tasks)
            if (task && !task.isDone()) return false;
        return true;
    });
}

// A model previewing at 64 pixels wide whose folder watcher never calls: its quiet
// period runs on a clock nobody moves, so a test's own saves reload only when it says.
inline void smallPreview(StudioModel& model) {
    model.previewWidth.set(64);
    model.makeWatcher = [](const std::filesystem::path& folder, std::function<void()> onEvent) {
        return std::make_shared<SourceEventWatcher>(std::vector<std::filesystem::path>{folder}, 0.25, std::move(onEvent),
                                                    std::make_shared<ManualClock>());
    };
}

} // namespace velbo::test
