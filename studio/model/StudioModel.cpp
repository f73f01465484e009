/*
 * Holds the model's setup and teardown and its small state changes: zoom, marks, the readiness
 * checks and the session swap. Frame numbers become seconds by dividing by the fps in info(), so
 * code that needs the timeline first tests that a project is described. A change to the marks
 * assigns a whole new list, and didChange turns a property number into the changed() signal.
 */
#include "StudioModel.hpp"

#include "LibraryBrowser.hpp"

#include "studio/runtime/MainExecutor.hpp"
#include "SourceEventWatcher.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

StudioModel::StudioModel(std::shared_ptr<MediaClock> clockSource)
    : view(std::make_shared<FrameView>()),
      library(std::make_shared<LibraryBrowser>(std::make_shared<LibraryPreviewStore>())),
      mediaClock(clockSource ? std::move(clockSource) : MediaClock::system()) {}

StudioModel::~StudioModel() {
    // Work still running finds the model gone at its next return to the main thread;
    // cancelled, it also stops rendering and reading for nobody.
    for (const TaskHandle<>* task : {&loadTask, &stripTask, &waveTask, &exportTask, &previewTask}) task->cancel();
    // A library load of this model must not run on after it (views may keep the browser).
    library->cancelLoad();
}

void StudioModel::didChange(int property) {
    Q_ASSERT(MainExecutor::onMainThread());
    emit changed(static_cast<Property>(property));
}

void StudioModel::setInspector(bool shown) {
    inspector_.set(shown);
    if (shown && !playing()) pump();
}

// The view covers 1/z of the timeline, so its centre stays between 0.5/z and 1 - 0.5/z to keep
// both ends inside. At zoom 4 the limits are 0.125 and 0.875, and a playhead at 5% gives a centre
// of 0.125. A NaN zoom counts as 1.
void StudioModel::setZoom(double zoom) {
    double duration = info() ? static_cast<double>(info()->timeline.count) / info()->timeline.fps : 1;
    double z = std::isnan(zoom) ? 1 : std::min(std::max(zoom, 1.0), 64.0);
    double fraction = time() / duration;
    // An empty timeline with the playhead at 0 gives 0/0, and that NaN becomes the leftmost
    // centre.
    double center = std::isnan(fraction) ? 0.5 / z : std::min(std::max(fraction, 0.5 / z), 1 - 0.5 / z);
    viewport.set(TimelineViewport{z, center, false});
}

double StudioModel::time() const {
    if (!info()) return 0;
    return static_cast<double>(index()) / info()->timeline.fps;
}

void StudioModel::mark(std::int64_t frame, StudioMark::Kind kind, std::string title) {
    if (!info() || frame < 0 || frame >= info()->timeline.count) return;
    marks.set(StudioMark::adding(marks(), frame, kind, std::move(title)));
}

void StudioModel::toggleBookmark() {
    std::vector<StudioMark> list = marks();
    auto found = std::find_if(list.begin(), list.end(), [&](const StudioMark& m) {
        return m.kind == StudioMark::Kind::bookmark && m.frame == index();
    });
    if (found == list.end()) return mark(index(), StudioMark::Kind::bookmark, StudioMark::bookmarkTitle(index()));
    list.erase(found);
    marks.set(std::move(list));
}

std::vector<double> StudioModel::markTimes() const {
    if (!info()) return {};
    std::vector<double> times;
    for (const auto& m : marks()) times.push_back(static_cast<double>(m.frame) / info()->timeline.fps);
    return times;
}

bool StudioModel::previewReady() const { return info().has_value() && !loading() && !failure(); }

// previewReady() must come first: it establishes that info() holds a project before
// pendingReferences is read through it.
bool StudioModel::ready() const { return previewReady() && !preparingSound() && !info()->pendingReferences; }

void StudioModel::setSession(std::shared_ptr<PreviewSession> newSession) {
    // Built before the move below, which leaves newSession null.
    frames = FrameSource::of(newSession, view->stage());
    session = std::move(newSession);
}

} // namespace velbo
