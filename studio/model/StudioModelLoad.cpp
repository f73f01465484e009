// Opening, closing and reloading the project: the load's step list from the project's
// description and first frame to the sound, the reference tracks and the coarse strip.
#include "StudioModel.hpp"

#include "LibraryBrowser.hpp"
#include "SourceEventWatcher.hpp"
#include "StudioErrorText.hpp"
#include "studio/preview/FilmstripRenderer.hpp"
#include "studio/preview/PreviewSession.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include "engine/bindings/RuzodiProject.hpp"

#include <algorithm>

namespace velbo {

namespace {

// Shown by open when a new watcher does not run, and put back by restoreWatcherNotice after load
// steps that clear or replace the notice.
constexpr const char* watcherNotice = "无法监听目录，请手动刷新";

// A player made while the model is measuring starts silent, whatever its lane's audition volume.
float volumeFor(const StudioModel& model, const StudioSound& sound) { return model.measuring ? 0.0f : sound.auditionVolume(); }

// True when both lists hold the same ids in the same order; lists of different length compare
// unequal. Other changes inside a scene do not count.
bool sameSceneIds(const ProjectInfo& a, const ProjectInfo& b) {
    return std::equal(a.scenes.begin(), a.scenes.end(), b.scenes.begin(), b.scenes.end(),
                      [](const RuzodiProject::Scene& x, const RuzodiProject::Scene& y) { return x.id == y.id; });
}

} // namespace

// What a reload captures on the main thread for its load task.
struct StudioModel::LoadContext {
    // Folder and entry are copies, so the load keeps reading the project it was started for even
    // if the model's directory changes meanwhile.
    Path folder;
    std::optional<std::string> entry;
    std::int64_t width = 0;
    double time = 0;
    // Tells a reload of the committed project from the first load of another one. It decides
    // whether marks, levels and solo survive, and what a failure leaves on screen.
    bool sameSource = false;
    double started = 0;
    bool resume = false;
    std::int64_t pauseMark = 0;
    bool hadRange = false;
    std::optional<Path> root;
    bool synthesize = true;
    // Set when the same source is reloaded and its last description had a sound revision;
    // soundTail compares the two revisions to reuse the waveforms.
    std::optional<ProjectInfo> previous;
    std::map<AudioLane, std::vector<WaveformBin>> previousWaveforms;
    // The committed description.
    ProjectInfo described;
};

// Without a folder the example is opened. With neither, the failure is set and the project already
// open is left untouched.
void StudioModel::open(std::optional<Path> folder, std::optional<std::string> projectEntry, double at) {
    std::optional<Path> example = RuzodiProject::studioExample();
    std::optional<Path> chosen = folder ? folder : example;
    if (!chosen) {
        failure.set("找不到示例工程");
        return;
    }
    leaveLibrary();
    if (watcher) watcher->stop();
    // Set before reload, which reads the directory and entry from the model and returns at once
    // when there is no directory.
    directory.set(*chosen);
    entry.set(projectEntry);
    // Kept for a reload without a time that comes before the first load has committed: there is no
    // playhead of this project to keep yet, so the load still starts here.
    requestedTime = at;
    if (example && *chosen == *example) {
        // The example is opened in place and not watched; no notice about watching.
        watcher.reset();
    } else {
        // An event is posted to the main thread and may run after the model is gone or another
        // folder was opened. The pointer and the folder comparison drop such late events.
        QPointer<StudioModel> self(this);
        Path watched = *chosen;
        std::function<void()> onEvent = [self, watched] {
            MainExecutor::shared()->post([self, watched] {
                if (self && self->directory() == watched) self->reload(std::nullopt);
            });
        };
        watcher = makeWatcher ? makeWatcher(watched, std::move(onEvent))
                              : std::make_shared<SourceEventWatcher>(std::vector<Path>{watched}, 0.25, std::move(onEvent), mediaClock);
        if (!watcher->isWatching()) notice.set(watcherNotice);
    }
    reload(at);
}

// Stops the sources of new work first, then cancels the running tasks, then drops what they worked
// on. With the directory cleared, a reload that a watcher event already posted does nothing.
void StudioModel::close() {
    leaveLibrary();
    library->cancelLoad();
    playback->pause(*this);
    preparingSound.set(false);
    audioFailure.set(std::nullopt);
    if (watcher) watcher->stop();
    directory.set(std::nullopt);
    loadTask.cancel();
    stripTask.cancel();
    waveTask.cancel();
    exportTask.cancel();
    cancelPreview();
    prepared.set(nullptr);
    forgetProject();
    loadTask = {};
    waveTask = {};
    stripTask = {};
}

// Shared by close and by a failed load of another project. It leaves the directory alone, so after
// a failure the folder can still be reloaded.
void StudioModel::forgetProject() {
    players.clear();
    programPlayer.reset();
    cache.reset();
    setSession(nullptr);
    source.reset();
    info.set(std::nullopt);
    waveforms.set({});
    thumbs.set({});
    detailThumbs.set({});
    stripWorker.reset();
}

// Captures what the load needs, stops work on the old state and starts the load. The playing state
// and the playback range are read before the pause, since the load needs them as they were.
void StudioModel::reload(std::optional<double> at) {
    if (!directory()) return;
    auto context = std::make_shared<LoadContext>();
    context->started = mediaClock->now();
    // Thumbnail requests carry the revision they were made for; refineStrip gives up on those from
    // before this reload.
    ++sourceRevision;
    context->folder = *directory();
    context->entry = entry();
    // Compared with the source of the last commit, not with the directory, which open has already
    // changed. A project whose first load has not committed therefore counts as another source.
    context->sameSource = source && *source == context->folder && sourceEntry == context->entry;
    if (context->sameSource && info() && info()->soundRevision) {
        context->previous = info();
        context->previousWaveforms = waveforms();
    }
    // An explicit time wins, then the playhead of the same project, then the time given to open.
    context->time = at ? *at : (context->sameSource ? time() : requestedTime);
    context->resume = context->sameSource && (playing() || waitingForSound());
    context->hadRange = clock && clock->playbackRange;
    playback->pause(*this);
    // Read after the pause above, so a later difference means a pause made since then, and the
    // load does not resume against it.
    context->pauseMark = pauseRevision;
    cancelPreview();
    prepared.set(nullptr);
    skippedPrefetch.clear();
    // An earlier load still running returns at its next cancellation check instead of committing
    // over this one.
    loadTask.cancel();
    stripTask.cancel();
    waveTask.cancel();
    cache.reset();
    stripWorker.reset();
    loading.set(true);
    preparingSound.set(false);
    audioFailure.set(std::nullopt);
    context->width = previewWidth();
    context->root = referenceRoot();
    context->synthesize = synthesize();
    loadTask = spawn(MainExecutor::shared(), load(QPointer<StudioModel>(this), context));
}

void StudioModel::restoreWatcherNotice() {
    // Changes are not picked up: say so again whenever a load step wiped the notice.
    if (watcher && directory() && !watcher->isWatching()) notice.set(watcherNotice);
}

// Runs in three steps: open the session and draw the first frame, commit both to the model, then
// prepare the sound. Until the commit the model keeps its old project. The model may go away at an
// await, so the pointer is checked again after each one before the model is changed.
Task<> StudioModel::load(QPointer<StudioModel> model, std::shared_ptr<LoadContext> context) {
    std::shared_ptr<PreviewSession> session;
    DrawnFrame first;
    // Kept outside the try because co_await is not allowed in a catch handler, and the next check
    // awaits.
    std::exception_ptr error;
    try {
        session = co_await PreviewSession::open(context->folder, context->entry, context->width);
        co_await checkCancellation();
        const FrameTimeline& timeline = session->info().timeline;
        // Clamps the time to the duration: with 300 frames at 30 fps, a request for 12 s becomes
        // 10 s. This matters when a reload finds the project shorter than the playhead.
        double seconds = std::min(static_cast<double>(timeline.count) / timeline.fps, context->time);
        const std::pair<int, int> stage = model ? model->view->stage()->get() : std::pair<int, int>{0, 0};
        first = co_await session->draw(timeline.frame(seconds), stage);
    } catch (...) {
        error = std::current_exception();
    }
    // Comes before the error, so a cancelled open ends quietly instead of showing its cancellation
    // as a failure.
    if (co_await isCancelled() || !model) co_return;
    if (error) {
        // Another project's picture, title and panes must not stand in for the one that
        // failed: only a reload of the same project keeps what it last showed.
        if (!context->sameSource) model->forgetProject();
        model->loading.set(false);
        model->failure.set(errorText(error));
        co_return;
    }

    // The commit.
    StudioModel* m = model.data();
    // From here to prepareSound there is no co_await, so the commit is not suspended halfway with
    // the old and the new project mixed.
    const ProjectInfo& described = session->info();
    context->described = described;
    m->players.clear();
    m->programPlayer.reset();
    bool sameScenes = false;
    bool keepMarks = false;
    if (context->sameSource) {
        // Marks are frame numbers, so they are kept while the timeline is equal, except for the
        // problem marks. This must run before info is replaced below, as it compares with the old
        // description.
        if (m->info() && m->info()->timeline == described.timeline) {
            sameScenes = sameSceneIds(*m->info(), described);
            m->marks.mutate([](std::vector<StudioMark>& marks) {
                std::erase_if(marks, [](const StudioMark& mark) { return mark.kind == StudioMark::Kind::problem; });
            });
            keepMarks = true;
        }
    } else {
        m->levels.set({});
        m->solo.set(std::nullopt);
        m->mutedLanes.set({});
    }
    if (!keepMarks) {
        m->marks.set({});
        // The work area includes both ends: 300 frames give 0 to 299, and an empty timeline gives
        // 0 to 0.
        m->area.set(ClosedRange{0, std::max<std::int64_t>(0, described.timeline.count - 1)});
        m->loop.set(false);
        m->setZoom(1);
    }
    m->source = context->folder;
    m->sourceEntry = context->entry;
    // The pump draws through the session's frames: without them no seek is ever shown.
    m->setSession(session);
    m->info.set(described);
    if (described.warnings.empty()) {
        m->notice.set(std::nullopt);
        m->restoreWatcherNotice();
    } else {
        m->notice.set(described.warnings.front());
    }
    m->selected.set(std::nullopt);
    // Read before the next line moves the frame away.
    m->index.set(first.index);
    m->playback->show(*m, std::move(first));
    m->firstFrameMs = (m->mediaClock->now() - context->started) * 1000;
    m->tracksReadyMs = 0;
    m->preparingSound.set(true);
    m->loading.set(false);
    m->failure.set(std::nullopt);
    // With the same scenes the old thumbnails stay up until stripThumbs replaces them tile by
    // tile.
    if (!sameScenes) m->thumbs.set({});
    m->detailThumbs.set({});
    m->waveforms.set({});
    m->stripTask = spawn(MainExecutor::shared(), stripThumbs(model, context->folder, context->entry, described));
    // Playback resumes if it ran before the reload and nothing has paused since.
    if (context->resume && m->pauseRevision == context->pauseMark) {
        // A work-area playback comes back only while it loops.
        if (!context->hadRange || m->loop()) m->playback->play(*m, false);
    }
    m->pump();

    // The sound.
    ProjectInfo sounded;
    try {
        sounded = co_await session->prepareSound(context->root, context->synthesize, context->previous);
    } catch (...) {
        error = std::current_exception();
    }
    if (co_await isCancelled() || !model) co_return;
    m = model.data();
    // Collected aside and handed to the model once all are made, so an exception halfway leaves no
    // partial set of players.
    std::map<AudioLane, std::shared_ptr<AudioPlayer>> made;
    std::shared_ptr<AudioPlayer> program;
    if (!error) {
        try {
            for (const auto& sound : sounded.sounds)
                if (auto player = m->playback->player(*m, *sound, volumeFor(*m, *sound))) made[sound->lane()] = player;
            if (sounded.program) program = m->playback->player(*m, *sounded.program, volumeFor(*m, *sounded.program));
        } catch (...) {
            error = std::current_exception();
        }
    }
    ProjectInfo tail;
    if (error) {
        std::string message = "音轨不可用，当前为无声预览。" + errorText(error);
        // The committed description stands in without sound, and soundTail still runs, which ends
        // the preparing state and lets a waiting playback start silently.
        tail = context->described;
        tail.warnings.push_back(message);
        m->audioFailure.set(message);
        m->solo.set(std::nullopt);
    } else {
        m->programPlayer = program;
        m->players = std::move(made);
        // While reference tracks are pending, a solo without a player is kept, since its track may
        // still arrive; referenceTracks repeats the check at the end.
        if (!sounded.pendingReferences && m->solo() && !m->players.count(*m->solo())) m->solo.set(std::nullopt);
        tail = std::move(sounded);
    }
    m->soundTail(*context, tail);
    if (tail.pendingReferences) co_await referenceTracks(model, context, std::move(tail));
}

// The common end of the sound step, with or without an error. The preparing flag is cleared before
// a waiting playback is started.
void StudioModel::soundTail(const LoadContext& context, ProjectInfo described) {
    info.set(described);
    preparingSound.set(false);
    tracksReadyMs = (mediaClock->now() - context.started) * 1000;
    if (!described.warnings.empty()) notice.set(described.warnings.front());
    else restoreWatcherNotice();
    if (waitingForSound()) playback->play(*this, false);
    const auto& previous = context.previous;
    // An equal sound revision means the bins of the last load still fit, so they are put back
    // after the commit emptied them. References are left out.
    if (described.soundRevision && previous && previous->soundRevision && *described.soundRevision == *previous->soundRevision) {
        waveforms.mutate([&](std::map<AudioLane, std::vector<WaveformBin>>& lanes) {
            for (const auto& sound : described.sounds) {
                if (sound->reference()) continue;
                auto kept = context.previousWaveforms.find(sound->lane());
                if (kept == context.previousWaveforms.end()) lanes.erase(sound->lane());
                else lanes[sound->lane()] = kept->second;
            }
        });
    }
    // Lanes still without bins: if two of three were put back, one is computed.
    std::vector<std::shared_ptr<StudioSound>> missing;
    for (const auto& sound : described.sounds)
        if (!waveforms().count(sound->lane())) missing.push_back(sound);
    const FrameTimeline& timeline = context.described.timeline;
    waveTask = spawn(MainExecutor::shared(), buildWaveforms(std::move(missing), static_cast<double>(timeline.count) / timeline.fps));
}

// Opens a project of its own on the thread pool, builds the tracks there and returns to the main
// thread before touching the model, after an error too.
Task<> StudioModel::referenceTracks(QPointer<StudioModel> model, std::shared_ptr<LoadContext> context, ProjectInfo described) {
    std::vector<std::shared_ptr<StudioSound>> tracks;
    std::vector<std::string> warnings;
    std::exception_ptr error;
    try {
        co_await resumeOn(ThreadPool::shared());
        co_await checkCancellation();
        auto project = std::make_shared<RuzodiProject>(context->folder, context->entry);
        co_await checkCancellation();
        CancellationToken token = co_await currentToken();
        tracks = StudioSound::referenceTracks(*project, described.plan, context->root, context->synthesize, warnings, token.flag());
    } catch (...) {
        error = std::current_exception();
    }
    co_await resumeOn(MainExecutor::shared());
    if (co_await isCancelled() || !model) co_return;
    StudioModel* m = model.data();
    std::vector<std::shared_ptr<StudioSound>> added;
    if (error) {
        warnings = {"参考分轨不可用，仍可播放母带。" + errorText(error)};
    } else {
        // Each track stands alone: one that throws adds a warning and is left out, and the others
        // are still added.
        for (const auto& track : tracks) {
            try {
                auto player = m->playback->player(*m, *track, volumeFor(*m, *track));
                if (player) m->players[track->lane()] = player;
                added.push_back(track);
            } catch (...) {
                warnings.push_back(errorText(std::current_exception()));
            }
        }
    }
    if (m->solo() && !m->players.count(*m->solo())) m->solo.set(std::nullopt);
    m->tracksReadyMs = (m->mediaClock->now() - context->started) * 1000;
    described.appendTracks(added);
    described.warnings.insert(described.warnings.end(), warnings.begin(), warnings.end());
    described.pendingReferences = false;
    m->info.set(described);
    if (!warnings.empty()) m->notice.set(warnings.front());
    m->playback->audio(*m, m->time(), false);
    const FrameTimeline& timeline = context->described.timeline;
    // Awaited here instead of stored in waveTask, which may still be computing the other lanes'
    // bins.
    co_await m->buildWaveforms(std::move(added), static_cast<double>(timeline.count) / timeline.fps);
}

// Draws the coarse strip in the plan's order, storing each picture under its tile index.
Task<> StudioModel::stripThumbs(QPointer<StudioModel> model, Path folder, std::optional<std::string> projectEntry,
                                ProjectInfo described) {
    if (!model) co_return;
    auto worker = FilmstripRenderer::make(std::move(folder), std::move(projectEntry), described.width);
    // Published so that refineStrip can share this renderer while the strip is being drawn.
    model->stripWorker = worker;
    std::shared_ptr<MediaClock> clock = model->mediaClock;
    for (int k : described.strip.order) {
        try {
            // Yields to playback and pre-rendering, looking again every 0.15 s.
            while (model && (model->playing() || model->previewProgress()) && !(co_await isCancelled()))
                co_await sleepFor(0.15, clock);
        } catch (const CancellationError&) {
            co_return;
        }
        if (co_await isCancelled() || !model) co_return;
        const StripPlan::Tile& tile = described.strip.tiles[static_cast<size_t>(k)];
        std::int64_t frame = described.strip.frame(tile, described.timeline);
        const auto& sceneTiles = described.tilesByScene;
        // The first tile of a scene is its cover: if a scene's tiles are 7 and 8, tile 7 is drawn
        // as the cover and 8 is not. A scene index out of range gives no cover.
        bool cover = tile.scene >= 0 && static_cast<size_t>(tile.scene) < sceneTiles.size() &&
                     !sceneTiles[static_cast<size_t>(tile.scene)].empty() && sceneTiles[static_cast<size_t>(tile.scene)].front() == k;
        QImage image;
        try {
            image = co_await worker->thumb(static_cast<double>(frame) / described.timeline.fps, cover);
        } catch (...) {
            // A tile that fails becomes a null image, which removes any old picture below, and the
            // loop goes on.
            image = QImage();
        }
        if (co_await isCancelled() || !model) co_return;
        model->thumbs.mutate([&](std::map<std::int64_t, QImage>& thumbs) {
            if (image.isNull()) thumbs.erase(k);
            else thumbs[k] = image;
        });
    }
}

} // namespace velbo
