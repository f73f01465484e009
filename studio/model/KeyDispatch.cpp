/*
 * Maps key presses to editor operations and tells whether each was handled. KeyDispatch::key
 * leaves the press to the library while that is shown, then turns away presses meant for
 * elsewhere, and picks a table by modifier: command, then option, then plain keys, with transport
 * keys tried last. StudioModel::key runs it on the model's own actions, and the marking and
 * jumping that the tables call are defined here too.
 */
#include "KeyDispatch.hpp"

#include "StudioModel.hpp"
#include "TransportKey.hpp"
#include "studio/preview/SceneNavigation.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

bool commandKey(StudioModel& model, const EditorActions&, std::uint16_t code) {
    switch (code) {
    // Zoom doubles or halves within 1 to 64: 1.5 halves to 0.75 and is raised to 1. At a limit the
    // press still counts as handled.
    case KeyPress::equal: model.setZoom(std::min(model.viewport().zoom * 2, 64.0)); return true;
    case KeyPress::minus: model.setZoom(std::max(model.viewport().zoom * 0.5, 1.0)); return true;
    case KeyPress::zero: model.setZoom(1); return true;
    // setInspector pumps when it shows the panel while paused.
    case KeyPress::backslash: model.setInspector(!model.inspector()); return true;
    default: return false;
    }
}

bool optionKey(StudioModel& model, const EditorActions& actions, const KeyPress& press) {
    switch (press.code) {
    case KeyPress::space:
        if (!press.repeat) actions.playPrepared();
        return true;
    // Turns the loop off and passes the full range, such as 0 to 299 for 300 frames.
    case KeyPress::x: actions.changeLoop(false, ClosedRange{0, model.info()->timeline.count - 1}); return true;
    case KeyPress::r:
        // Repeats are swallowed, as a held key would otherwise alternate between preparing and
        // cancelling.
        if (press.repeat) return true;
        if (model.previewProgress()) actions.cancelPreview();
        else actions.preparePreview(false);
        return true;
    case KeyPress::left: model.jump(false); return true;
    case KeyPress::right: model.jump(true); return true;
    default: return false;
    }
}

bool plainKey(StudioModel& model, const EditorActions& actions, const KeyPress& press) {
    switch (press.code) {
    case KeyPress::i: model.markIn(); return true;
    case KeyPress::o: model.markOut(); return true;
    case KeyPress::l: actions.changeLoop(!model.loop(), std::nullopt); return true;
    case KeyPress::m:
        if (!press.repeat) model.toggleBookmark();
        return true;
    case KeyPress::escape: model.selected.set(std::nullopt); return true;
    case KeyPress::down: model.jump(true); return true;
    case KeyPress::up: model.jump(false); return true;
    default: return false;
    }
}

bool transportKey(StudioModel& model, const EditorActions& actions, const KeyPress& press) {
    const FrameTimeline& timeline = model.info()->timeline;
    // Rounded to whole frames and at least 1: 29.97 gives 30, and 0.4 gives 1 rather than 0.
    auto fps = std::max<std::int64_t>(std::llround(timeline.fps), 1);
    auto transport = TransportKey::from(press.code, press.shift, fps);
    if (!transport) return false;
    switch (transport->kind) {
    case TransportKey::Kind::step: actions.seek(model.index() + transport->frames); break;
    case TransportKey::Kind::toStart: actions.seek(0); break;
    case TransportKey::Kind::toEnd: actions.seek(timeline.count - 1); break;
    case TransportKey::Kind::togglePlay:
        if (press.repeat) break;
        if (actions.playRequested()) actions.seek(model.index()); // pauses where it is
        else actions.play(false);
        break;
    }
    return true;
}

} // namespace

bool KeyDispatch::key(StudioModel& model, const EditorActions& actions, const KeyPress& press) {
    if (model.showLibrary()) return actions.libraryKey(press);
    // The tables below dereference info() without a check of their own, so this test must come
    // first.
    if (!model.info() || model.loading() || model.failure() || !press.stageWindow || press.modal || press.textFocus ||
        press.control)
        return false;
    if (press.command) return commandKey(model, actions, press.code);
    if (press.option) return optionKey(model, actions, press);
    // With shift held the plain table is skipped, while the transport table receives the shift
    // state and decides for itself.
    if (!press.shift && plainKey(model, actions, press)) return true;
    return transportKey(model, actions, press);
}

bool StudioModel::key(const KeyPress& press) { return KeyDispatch::key(*this, EditorActions::of(*this), press); }

void StudioModel::markIn() {
    if (!info()) return;
    std::int64_t start = index();
    // The area's end is kept unless it lies before the new start. With an area of 100 to 200 in
    // 300 frames, marking at 150 gives 150 to 200, and at 250 gives 250 to 299.
    std::int64_t end = area().upper >= start ? area().upper : info()->timeline.count - 1;
    changeLoop(true, ClosedRange{start, end});
}

void StudioModel::markOut() {
    if (!info()) return;
    std::int64_t end = index();
    // The mirror case: with an area of 100 to 200, marking at 150 gives 100 to 150, and at 50
    // gives 0 to 50.
    std::int64_t start = end >= area().lower ? area().lower : 0;
    changeLoop(true, ClosedRange{start, end});
}

void StudioModel::jump(bool next) {
    if (!info()) return;
    const ProjectInfo& project = *info();
    auto list = SceneNavigation::boundaries(project.scenes, project.timeline, project.cues);
    std::int64_t at = index();
    if (next) {
        // Both searches need a sorted list and skip a boundary at the current frame. With 0, 100
        // and 200, frame 100 goes on to 200 or back to 0; past the last boundary, next goes to the
        // final frame.
        auto found = std::upper_bound(list.begin(), list.end(), at);
        seek(found == list.end() ? project.timeline.count - 1 : *found);
    } else {
        auto found = std::lower_bound(list.begin(), list.end(), at);
        seek(found == list.begin() ? 0 : *std::prev(found));
    }
}

} // namespace velbo
