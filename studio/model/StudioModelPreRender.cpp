// Pre-rendering the work area into a silent preview clip and playing from it.
#include "StudioModel.hpp"

#include "StudioErrorText.hpp"
#include "studio/preview/PreviewPixels.hpp"
#include "studio/preview/PreviewSession.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "engine/output/RuzodiRenderer.hpp"

#include <malloc.h>

namespace velbo {

void StudioModel::preparePreview(bool playWhenReady) {
    if (!previewReady() || !source || !info() || previewProgress()) return;
    playback->pause(*this);
    previewProgress.set(0.0);
    notice.set(std::nullopt);
    previewTask = spawn(MainExecutor::shared(), preRender(QPointer<StudioModel>(this), playWhenReady, area(), index(), pauseRevision,
                                                          previewRevision, *source, sourceEntry, info()->width));
}

Task<> StudioModel::preRender(QPointer<StudioModel> model, bool playWhenReady, ClosedRange frames, std::int64_t playhead,
                              std::int64_t pauseMark, std::int64_t revision, Path folder, std::optional<std::string> projectEntry,
                              int width) {
    std::shared_ptr<PreviewClip> clip;
    std::exception_ptr error;
    try {
        co_await resumeOn(ThreadPool::shared());
        co_await checkCancellation();
        CancellationToken token = co_await currentToken();
        // A second project and a renderer of 4K frames: idle frame buffers make room.
        previewBuffers()->clear();
        auto project = std::make_shared<RuzodiProject>(folder, projectEntry);
        RuzodiRenderer renderer(project, width);
        // Progress goes back as small main-thread jobs, at most once per 8 frames.
        auto progress = [model, revision](std::int64_t done, std::int64_t total) {
            if (done % 8 != 0 && done != total) return;
            MainExecutor::shared()->post([model, revision, done, total] {
                if (!model || model->previewRevision != revision || !model->previewProgress()) return;
                model->previewProgress.set(static_cast<double>(done) / static_cast<double>(total));
            });
        };
        clip = renderer.cachePreview({frames.lower, frames.upper + 1}, 60, progress, token.flag());
    } catch (...) {
        error = std::current_exception();
    }
    // The pre-render's project and renderer are gone: their hundreds of megabytes of 4K
    // frames go back to the system instead of staying in the allocator's free lists.
    malloc_trim(0);
    co_await resumeOn(MainExecutor::shared());
    bool cancelled = co_await isCancelled();
    if (!model) co_return;
    StudioModel* m = model.data();
    if (!cancelled && !error) {
        m->cache.reset();
        m->prepared.set(clip);
        // Nobody played, paused, moved the playhead or the work area meanwhile.
        if (!m->playing() && m->pauseRevision == pauseMark && m->index() == playhead && m->area() == frames) {
            m->index.set(frames.lower);
            if (playWhenReady) {
                m->waitingForCache.set(true);
                m->skippedPrefetch.clear();
            }
        }
    } else if (!cancelled && m->previewRevision == revision) {
        m->notice.set("预渲染失败。" + errorText(error));
    }
    if (m->previewRevision == revision) {
        m->previewProgress.set(std::nullopt);
        m->previewTask = {};
        m->pump();
    }
}

void StudioModel::cancelPreview() {
    waitingForCache.set(false);
    if (previewTask) previewTask.cancel();
    previewTask = {};
    ++previewRevision;
    previewProgress.set(std::nullopt);
}

void StudioModel::playPrepared() {
    if (playing() || waitingForCache() || waitingForSound()) {
        playback->pause(*this);
        return;
    }
    if (previewProgress()) {
        cancelPreview();
        return;
    }
    const auto& clip = prepared();
    if (clip && clip->frames().contains(area().lower) && clip->frames().contains(area().upper)) {
        index.set(area().lower);
        waitingForCache.set(true);
        skippedPrefetch.clear();
        pump();
        return;
    }
    preparePreview(true);
}

void StudioModel::discardPreview() {
    cancelPreview();
    prepared.set(nullptr);
    if (session) spawn(MainExecutor::shared(), session->decoder()->release());
    cache.reset();
    pump();
}

} // namespace velbo
