/*
 * Turns transport and work-area requests into writes on the observable state of the model and
 * keeps nothing of its own. Seeking goes through pause, and both marking operations go through
 * changeLoop, so the limiting of a work area sits in one place. The last two functions only read.
 */
#include "PlaybackSeam.hpp"

#include "studio/model/StudioModel.hpp"

#include <algorithm>

namespace velbo {

namespace {

std::int64_t lastFrame(const StudioModel& model) {
    return model.info() ? std::max<std::int64_t>(model.info()->timeline.count - 1, 0) : 0;
}

} // namespace

void PlaybackSeam::seek(StudioModel& model, std::int64_t frame) {
    pause(model);
    // The pause has already taken effect here, even when no project is ready.
    if (!model.previewReady()) return;
    model.index.set(std::clamp<std::int64_t>(frame, 0, lastFrame(model)));
}

void PlaybackSeam::pause(StudioModel& model) {
    model.playing.set(false);
    model.waitingForCache.set(false);
    model.waitingForSound.set(false);
}

void PlaybackSeam::play(StudioModel& model, bool inWorkArea) {
    if (!model.previewReady()) return;
    if (inWorkArea && !model.area().contains(model.index())) model.index.set(model.area().lower);
    model.playing.set(true);
}

void PlaybackSeam::changeLoop(StudioModel& model, bool on, std::optional<ClosedRange> range) {
    if (range) {
        ClosedRange r = range->clamped(lastFrame(model));
        // An inverted range shrinks to the single frame at its lower end.
        if (r.upper < r.lower) r.upper = r.lower;
        model.area.set(r);
    }
    model.loop.set(on);
}

void PlaybackSeam::markIn(StudioModel& model) {
    if (!model.info()) return;
    std::int64_t at = model.index();
    // An end before the playhead is dropped: with 10...40 of 100 frames, marking at 60 gives
    // 60...99.
    changeLoop(model, true, ClosedRange{at, model.area().upper >= at ? model.area().upper : lastFrame(model)});
}

void PlaybackSeam::markOut(StudioModel& model) {
    if (!model.info()) return;
    std::int64_t at = model.index();
    changeLoop(model, true, ClosedRange{at >= model.area().lower ? model.area().lower : 0, at});
}

bool PlaybackSeam::audible(const StudioModel& model, const StudioSound& sound) {
    if (model.muted()) return false;
    // Solo counts only while its lane has a player; otherwise the lane mutes decide, and a
    // reference sound stays silent.
    if (auto solo = model.solo(); solo && model.players.contains(*solo)) return sound.lane() == *solo;
    if (sound.reference()) return false;
    return !model.mutedLanes().contains(sound.lane());
}

bool PlaybackSeam::playRequested(const StudioModel& model) {
    return model.playing() || model.waitingForCache() || model.waitingForSound();
}

} // namespace velbo
