/*
 * Opens a project, draws its frames on a serial executor and resolves its sound for playback.
 * `open` describes the picture only, so frames can be drawn before the sound is resolved;
 * `prepareSound` later fills a copy of `info_` and returns it, leaving `info_` as it was. Both
 * ways to the sound run in one order: plan and references, a revision of the sound files, the
 * primary tracks, then the revision again to see that nothing changed meanwhile. Once open,
 * `project_` and the renderers are used on `executor_`, while GPU waits and mixing go to the
 * shared pool.
 */
#include "PreviewSession.hpp"

#include "PreviewPixels.hpp"

#include "PreviewFormat.hpp"

#include "studio/runtime/ThreadPool.hpp"

#include "engine/base/BoxScaler.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/output/RuzodiRenderer.hpp"
#include "engine/story/TimelineAnnotations.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Resolves the project's plan and reference tracks into `info`: the plan's effects join
// the cues and the snap points; reference tracks are left for later when deferred and
// the programme has only a master lane. Returns the reference tracks made now.
std::vector<std::shared_ptr<StudioSound>> resolveSound(ProjectInfo& info, RuzodiProject& project,
                                                       const std::optional<fs::path>& root, bool synthesize,
                                                       bool deferReferences, const std::atomic<bool>* cancel) {
    AudioPlan plan = project.audioPlan(false, std::nullopt, std::nullopt, false, cancel);
    info.plan = plan;
    // The cues come from annotations built with a silent plan, so the effects are added here for
    // the first time. Call this once per info: a second pass would list each effect twice among
    // the cues.
    if (!info.plan.effects.empty()) {
        for (const auto& effect : info.plan.effects) info.cues.push_back(TimeEvent{effect.kind, effect.atSecs, std::nullopt});
        TimeEvent::sortByTime(info.cues);
        for (const auto& effect : info.plan.effects) info.snapTimes.push_back(effect.atSecs);
        // Sorted first because std::unique drops only neighbouring equals: 0, 2, 5 with effects at
        // 2 and 1 becomes 0, 1, 2, 5.
        std::sort(info.snapTimes.begin(), info.snapTimes.end());
        info.snapTimes.erase(std::unique(info.snapTimes.begin(), info.snapTimes.end()), info.snapTimes.end());
    }
    info.referenceScores = project.referenceScores();
    if (deferReferences && info.plan.lanes() == std::vector<AudioLane>{AudioLane::master}) {
        // Pending is set only when something waits: reference clips, or scores that `synthesize`
        // allows. Otherwise control falls through and the flag ends up false.
        if (project.hasReferenceClips() || (synthesize && !info.referenceScores.empty())) {
            info.pendingReferences = true;
            return {};
        }
    }
    info.pendingReferences = false;
    return StudioSound::referenceTracks(project, info.plan, root, synthesize, info.warnings, cancel);
}

void appendWith(ProjectInfo& info, std::vector<std::shared_ptr<StudioSound>> tracks,
                const std::vector<std::shared_ptr<StudioSound>>& references) {
    // Primary tracks go before references, and all go in with a single appendTracks call, so the
    // story's events are updated once with the full list.
    tracks.insert(tracks.end(), references.begin(), references.end());
    info.appendTracks(tracks);
}

} // namespace

// Defined here, where RuzodiRenderer is a complete type; the header only declares it, and the
// unique_ptr members need the full type to delete it.
PreviewSession::~PreviewSession() = default;

Task<std::shared_ptr<PreviewSession>> PreviewSession::open(fs::path directory, std::optional<std::string> entry,
                                                           std::int64_t previewWidth) {
    // The parameters are taken by value because the coroutine goes on after this switch, when the
    // caller's own strings and paths may be gone.
    co_await resumeOn(ThreadPool::shared());
    // Uses plain `new` because the constructor is private and std::make_shared could not reach it.
    auto session = std::shared_ptr<PreviewSession>(new PreviewSession());
    session->executor_ = SerialExecutor::make("PreviewSession");
    session->decoder_ = PreviewDecoder::make();
    session->directory_ = directory;
    session->project_ = std::make_shared<RuzodiProject>(directory, entry);
    session->renderer_ = std::make_unique<RuzodiRenderer>(session->project_, PreviewFormat::width(previewWidth, *session->project_));
    // Runs last since it reads the project and size from the renderer. With `deferSound` true,
    // prepare returns before it looks at the root or the three flags ahead of it.
    session->info_ = prepare(directory, *session->renderer_, std::nullopt, true, false, true, true);
    co_return session;
}

ProjectInfo PreviewSession::prepare(const fs::path& directory, RuzodiRenderer& renderer,
                                    const std::optional<fs::path>& referenceRoot, bool synthesize, bool deferReferences,
                                    bool playback, bool deferSound, const std::atomic<bool>* cancel) {
    RuzodiProject& project = renderer.project();
    ProjectInfo::Inputs inputs;
    inputs.title = project.title();
    inputs.directory = directory;
    inputs.entry = project.entry();
    inputs.duration = project.duration();
    inputs.fps = project.fps();
    inputs.projectWidth = project.width();
    inputs.projectHeight = project.height();
    inputs.scenes = project.scenes();
    inputs.renderWidth = renderer.width();
    inputs.renderHeight = renderer.height();
    // The plan's effects join the cues once the sound is resolved.
    TimelineAnnotations annotations(project, AudioPlan::silent());
    // Moved out of the annotations, so from here on `inputs` is the only holder of the cues and
    // subtitles.
    inputs.cues = std::move(annotations.cues);
    inputs.subtitles = std::move(annotations.lines);
    inputs.textTiming = annotations.timing;
    inputs.tempo = project.tempo();
    // Needs the duration, scenes, cues and subtitles set above. Effects are not among these cues
    // yet; appendTracks passes the story the fuller list later.
    inputs.story = StoryGraph::load(directory, project.entry(), inputs.duration, inputs.scenes, inputs.cues, inputs.subtitles);
    ProjectInfo info = ProjectInfo::describe(inputs);
    // An info returned here has no soundRevision, so if it is later given as `previous`, mixed
    // finds nothing to reuse and builds the sound anew.
    if (deferSound) return info;
    auto references = resolveSound(info, project, referenceRoot, synthesize, deferReferences, cancel);
    return mixed(std::move(info), references, playback, std::nullopt, cancel);
}

ProjectInfo PreviewSession::mixed(ProjectInfo info, const std::vector<std::shared_ptr<StudioSound>>& references,
                                  bool playback, const std::optional<ProjectInfo>& previous, const std::atomic<bool>* cancel) {
    ProjectInfo next = std::move(info);
    std::optional<SoundRevision> revision;
    // Taken before any mixing, so that a sound file changed during the work shows up in the
    // comparison at the end.
    if (playback) revision = SoundRevision::of(next.plan, next.duration);
    if (previous && revision && previous->soundRevision && *previous->soundRevision == *revision) {
        next.program = previous->program;
        std::vector<std::shared_ptr<StudioSound>> kept;
        // Old references are left out because `references` holds the new ones: voice, music and an
        // old reference keep voice and music, then gain the new list.
        for (const auto& sound : previous->sounds)
            if (!sound->reference()) kept.push_back(sound);
        appendWith(next, std::move(kept), references);
    } else {
        auto primary = StudioSound::primary(next.plan, next.duration, playback, cancel);
        next.program = primary.program;
        appendWith(next, std::move(primary.tracks), references);
        // Without a revision there is nothing to compare. Past this point `revision` is set on
        // both branches, which the dereference below relies on.
        if (!revision) return next;
    }
    auto again = SoundRevision::of(next.plan, next.duration);
    // A second revision that can't be made counts as a change too, so the info is returned only
    // when both exist and match.
    if (again && *again == *revision) {
        next.soundRevision = revision;
        return next;
    }
    throw RuzodiError("音频文件已更改，请重新加载");
}

Task<DrawnFrame> PreviewSession::draw(std::int64_t index, std::pair<int, int> stage, bool playback) {
    // Keeps the session alive across the suspensions below, even if the caller lets go of it while
    // the GPU works.
    auto self = shared_from_this();
    co_await resumeOn(executor_);
    // The timeline runs at 60 fps, so index 90 is drawn at 1.5 s at any project rate.
    double t = static_cast<double>(index) / info_.timeline.fps;
    // Played frames are drawn at the size the stage shows them: a 4K frame costs the
    // canvas many times what the stage can show of it.
    RuzodiRenderer* renderer = renderer_.get();
    if (playback) {
        const auto [w, h] = BoxScaler::fit(renderer_->width(), renderer_->height(), stage.first, stage.second);
        // Both sides must shrink; an unknown stage or one as large as the frame leaves the main
        // renderer in charge.
        if (w > 0 && w < renderer_->width() && h < renderer_->height()) {
            // Kept from frame to frame and rebuilt when the fitted width changes. Comparing widths
            // is enough because the width is all the renderer is given besides the project.
            if (!stageRenderer_ || stageRenderer_->width() != w) stageRenderer_ = std::make_unique<RuzodiRenderer>(project_, w);
            renderer = stageRenderer_.get();
        }
    }
    // Brings layer bounds back to full-frame pixels: with 3840 against a stage width of 960 the
    // scale is 4, and a layer at x = 100 is listed at 400.
    const double scale = static_cast<double>(renderer_->width()) / renderer->width();
    auto layers = std::make_shared<std::vector<LayerInfo>>();
    auto submission = renderer->encodePreview(t, [layers, scale](const std::string& label, const Rect& bounds) {
        if (layers->size() < maxLayers)
            layers->push_back(LayerInfo{label, QRectF(bounds.x * scale, bounds.y * scale, bounds.width * scale, bounds.height * scale)});
    });
    // A frame from the stage renderer already has the stage's size, so it passes a zero stage and
    // stageCopy makes no second copy.
    DrawnFrame frame = co_await finishPreview(std::move(submission), renderer == renderer_.get() ? stage : std::pair<int, int>{0, 0});
    // Another draw may have replaced `stageRenderer_` during the await, so `renderer` is only
    // compared from here on, not dereferenced.
    if (renderer != renderer_.get()) {
        frame.display = frame.buffer;
        frame.reduced = true;
    }
    frame.layers = std::move(*layers);
    frame.index = index;
    co_return frame;
}

Task<ProjectInfo> PreviewSession::prepareSound(std::optional<fs::path> root, bool synthesize, std::optional<ProjectInfo> previous) {
    auto self = shared_from_this();
    co_await resumeOn(executor_);
    // Gets copies of the session's data and leaves the executor at once, so frames go on being
    // drawn. `previous` is not handed on: this path builds its tracks afresh.
    if (project_->requiresScoreRendering())
        co_return co_await renderScore(directory_, project_->entry(), info_, std::move(root), synthesize);
    co_await checkCancellation();
    CancellationToken token = co_await currentToken();
    ProjectInfo next = info_;
    // Stays on the executor because it reads `project_`, which draw uses as well; the mixing below
    // needs only `next` and can leave.
    auto references = resolveSound(next, *project_, root, synthesize, true, token.flag());
    // The mix is assembled off the actor, which goes on drawing frames.
    co_await resumeOn(ThreadPool::shared());
    co_await checkCancellation();
    co_return mixed(std::move(next), references, true, previous, token.flag());
}

Task<ProjectInfo> PreviewSession::renderScore(fs::path directory, std::optional<std::string> entry, ProjectInfo picture,
                                              std::optional<fs::path> root, bool synthesize) {
    co_await resumeOn(ThreadPool::shared());
    co_await checkCancellation();
    CancellationToken token = co_await currentToken();
    // A project of its own: the session's keeps serving frames meanwhile.
    auto project = std::make_shared<RuzodiProject>(directory, entry);
    co_await checkCancellation();
    // The picture was described from the session's project. Another duration in the newly opened
    // one means the files changed since, and its sound would not fit that picture.
    if (project->duration() != picture.duration) throw RuzodiError("工程已更改，请重新加载");
    ProjectInfo next = std::move(picture);
    auto references = resolveSound(next, *project, root, synthesize, true, token.flag());
    // Follows resolveSound, which fills `next.plan`, and precedes the primary tracks, so the check
    // below covers the time spent making them.
    auto revision = SoundRevision::of(next.plan, next.duration);
    auto primary = StudioSound::primary(next.plan, next.duration, true, token.flag());
    next.program = primary.program;
    appendWith(next, std::move(primary.tracks), references);
    if (!revision) co_return next;
    auto again = SoundRevision::of(next.plan, next.duration);
    if (!again || !(*again == *revision)) throw RuzodiError("音频文件已更改，请重新加载");
    next.soundRevision = revision;
    co_return next;
}

Task<DrawnFrame> finishPreview(std::shared_ptr<FrameSubmission> submission, std::pair<int, int> stage) {
    // Comes before the first suspension, while still on the caller's executor; moving it below the
    // switch would lose the commit order.
    submission->commit();
    co_await resumeOn(ThreadPool::shared());
    // Blocks a pool thread instead of the session's executor. The pixels may be read only after it
    // returns.
    submission->wait();
    DrawnFrame frame;
    const GPUPixelBuffer& pixels = *submission->pixels;
    frame.display = stageCopy(pixels.data(), static_cast<int>(pixels.width()), static_cast<int>(pixels.height()),
                              pixels.bytesPerRow(), stage);
    auto full = previewBuffers()->take(static_cast<int>(pixels.width()), static_cast<int>(pixels.height()));
    // One flat copy of all rows, so the pooled buffer must have the same row stride as the GPU
    // buffer.
    std::memcpy(full->bytes.data(), pixels.data(), pixels.byteCount());
    frame.buffer = std::move(full);
    co_return frame;
}

} // namespace velbo
