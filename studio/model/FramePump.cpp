// The model's frame scheduler: which frame goes on screen, which are kept ahead, and the
// one render or decode to start next.
#include "StudioModel.hpp"

#include "studio/preview/PrefetchPolicy.hpp"
#include "studio/runtime/MainExecutor.hpp"

#include "engine/base/BoxScaler.hpp"

#include <algorithm>

namespace velbo {

void StudioModel::pump() {
    ++pumpPasses_;
    if (!frames || !info() || loading() || failure()) return;
    const ProjectInfo& project = *info();

    if (auto frame = cache.take(index())) show(std::move(*frame));

    // Played frames are drawn or decoded at the stage's size: the budget holds as many
    // of those as it can.
    std::int64_t frameWidth = project.width, frameHeight = project.height;
    if (playing()) {
        const auto [stageWidth, stageHeight] = view->stage()->get();
        const auto [w, h] = BoxScaler::fit(project.width, project.height, stageWidth, stageHeight);
        if (w > 0 && w < project.width) frameWidth = w, frameHeight = h;
    }
    const int capacity = scrubbing() || previewProgress() ? 0 : PrefetchPolicy::capacity(frameWidth, frameHeight, playing());
    std::optional<ClosedRange> range;
    if (clock && clock->playbackRange) range = clock->playbackRange;
    else if (loop() || waitingForCache()) range = area();
    const std::vector<std::int64_t> upcoming =
        PlaybackClock::upcomingFrames(index(), capacity, project.timeline, loop(), range);
    cache.trim(upcoming);

    // Live playback renders two frames at once; everything else one.
    const size_t limit = playing() && !scrubbing() && !prepared() && !previewProgress() ? 2 : 1;
    if (inFlight.size() >= limit) return;

    const std::shared_ptr<PreviewClip> clip = prepared();
    const bool usePrepared =
        clip && clip->frames().contains(index()) && (playing() || waitingForCache() || !inspector());
    const auto& shown = view->shown();
    // A live frame on screen is replaced by the decoded one and the other way round; a
    // frame drawn for playback at the stage's size by the full one once playback stops.
    const bool needsCurrent = !shown || shown->index != index() || shown->fromCache != usePrepared ||
                              (shown->reduced && !playing() && !waitingForCache());

    bool current = needsCurrent;
    if (waitingForCache()) {
        if (usePrepared) {
            if (!needsCurrent) {
                const bool buffered = !previewProgress() && std::all_of(upcoming.begin(), upcoming.end(), [&](std::int64_t f) {
                    return !clip->frames().contains(f) || cache.contains(f);
                });
                if (buffered) {
                    play(false); // plays the work area from the clip
                    return;
                }
            }
        } else {
            waitingForCache.set(false);
        }
    }

    std::int64_t frame = index();
    bool forPlayhead = current && !inFlight.count(index());
    if (!forPlayhead) {
        std::vector<std::int64_t> candidates;
        for (std::int64_t f : upcoming)
            if (!skippedPrefetch.count(f) && !inFlight.count(f)) candidates.push_back(f);
        auto missing = cache.nextMissing(candidates);
        if (!missing) return;
        frame = *missing;
    }

    RenderJob job{frame, clip, frames, cache.generation(), upcoming, forPlayhead, playing()};
    // A paused frame under the open inspector is rendered live, for its layers.
    if (!playing() && !waitingForCache() && needsCurrent && inspector()) job.clip = nullptr;
    inFlight.insert(frame);
    spawn(MainExecutor::shared(), render(QPointer<StudioModel>(this), std::move(job)));
    if (inFlight.size() < limit) pump();
}

Task<> StudioModel::render(QPointer<StudioModel> model, RenderJob job) {
    const bool decoding = job.clip && job.clip->frames().contains(job.index);
    Task<DrawnFrame> work = decoding ? job.source->decode(job.index, job.clip, job.playback) : job.source->draw(job.index, job.playback);
    std::optional<DrawnFrame> frame;
    std::string error;
    try {
        DrawnFrame drawn = co_await std::move(work);
        frame = std::move(drawn);
    } catch (const std::exception& thrown) {
        error = thrown.what();
    }
    if (!model) co_return;
    StudioModel& m = *model;
    const bool current = m.cache.generation() == job.generation;

    if (frame && current) {
        const auto& shown = m.view->shown();
        if (frame->index == m.index()) {
            m.show(std::move(*frame));
        } else if (m.playing() && frame->index < m.index() && (!shown || shown->index < frame->index)) {
            m.show(std::move(*frame)); // late, but newer than what is on screen
        } else if (std::find(job.upcoming.begin(), job.upcoming.end(), frame->index) != job.upcoming.end()) {
            const std::int64_t at = frame->index;
            m.cache.insert(std::move(*frame), at, job.upcoming);
        }
    } else if (!frame && current) {
        if (decoding) {
            // The prepared clip cannot be read: back to live frames.
            m.prepared.set(nullptr);
            co_await job.source->release();
            if (!model) co_return;
            m.cache.reset();
            m.notice.set("缓存读取失败，已恢复实时渲染。" + error);
        } else {
            m.mark(job.index, StudioMark::Kind::problem, error);
            if (job.forPlayhead || job.index == m.index()) {
                m.pause();
                m.failure.set(error);
            } else {
                m.skippedPrefetch.insert(job.index);
            }
        }
    }
    m.inFlight.erase(job.index);
    m.pump();
}

void StudioModel::show(DrawnFrame frame) {
    const bool sameIndex = view->shown() && view->shown()->index == frame.index;
    const std::int64_t at = frame.index;
    std::vector<LayerInfo> frameLayers = frame.layers;
    view->show(std::move(frame));
    if (playing() && !sameIndex) {
        ++presentations;
        const double now = mediaClock->now();
        const double elapsed = now - measuredSince;
        if (elapsed >= 1) {
            actualFPS.set(static_cast<double>(presentations) / elapsed);
            measuredSince = now;
            presentations = 0;
        }
        if (observer) {
            std::optional<double> soundTime;
            if (!monitoring.empty() && monitoring.front()->isPlaying()) soundTime = monitoring.front()->currentTime();
            observer(at, now, soundTime);
        }
    }
    layers.set(std::move(frameLayers));
}

} // namespace velbo
