// The timeline's pictures after a load: the finer filmstrip thumbnails the zoomed-in
// timeline asks for, and the waveform bins of the sound lanes.
#include "StudioModel.hpp"

#include "StudioErrorText.hpp"
#include "studio/preview/FilmstripRenderer.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include <set>

namespace velbo {

namespace {

// The refined thumbnails kept at most, counting the ones asked for.
constexpr size_t detailBudget = 400;

// Takes the sound by shared pointer so it outlives the wait, and passes the token's flag along
// because the waveform call itself does not await.
Task<std::vector<WaveformBin>> binsOf(std::shared_ptr<StudioSound> sound, double duration) {
    co_await resumeOn(ThreadPool::shared());
    CancellationToken token = co_await currentToken();
    co_return sound->waveform(duration, token.flag());
}

} // namespace

// A member coroutine that can outlive its model: after each wait, self is checked before a member
// is read.
Task<> StudioModel::refineStrip(VisibleStrip::Request request) {
    QPointer<StudioModel> self(this);
    if (request.frames.empty() || !info() || !directory() || !previewReady()) co_return;
    std::shared_ptr<MediaClock> timing = mediaClock;
    std::exception_ptr error;
    try {
        // A request replaced meanwhile (zooming, scrolling) renders nothing.
        co_await sleepFor(0.12, timing);
        if (!self) co_return;
        // Shares the renderer of the running strip if there is one. Otherwise a new one is made,
        // and the local pointer keeps it alive for this request.
        std::shared_ptr<FilmstripRenderer> worker = stripWorker.lock();
        if (!worker) worker = FilmstripRenderer::make(*directory(), entry(), info()->width);
        stripWorker = worker;
        std::set<std::int64_t> wanted(request.frames.begin(), request.frames.end());
        // Frames both held and wanted count twice: 350 held and 60 wanted make 410, so everything
        // not wanted now is dropped.
        if (detailThumbs().size() + wanted.size() > detailBudget) {
            detailThumbs.mutate([&](std::map<std::int64_t, QImage>& held) {
                std::erase_if(held, [&](const auto& item) { return !wanted.count(item.first); });
            });
        }
        for (std::int64_t frame : request.frames) {
            if (!self) co_return;
            if (detailThumbs().count(frame)) continue;
            while (self && (playing() || scrubbing() || previewProgress())) co_await sleepFor(0.15, timing);
            if (!self) co_return;
            co_await checkCancellation();
            // Frame numbers belong to the source they were asked for; after a reload they could
            // point at other pictures.
            if (request.revision != sourceRevision || !previewReady()) co_return;
            QImage image = co_await worker->thumb(static_cast<double>(frame) / info()->timeline.fps, false);
            // Checked again because a reload may have happened while the picture was drawn.
            if (!self || co_await isCancelled() || request.revision != sourceRevision) co_return;
            detailThumbs.mutate([&](std::map<std::int64_t, QImage>& held) {
                if (image.isNull()) held.erase(frame);
                else held[frame] = image;
            });
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A cancelled request, or one from before a reload, shows no error.
    if (!error || !self || co_await isCancelled()) co_return;
    if (request.revision == sourceRevision) notice.set(errorText(error));
}

// Works through the lanes one at a time and publishes each as it is done. A lane that fails sets
// the notice and the next one follows.
Task<> StudioModel::buildWaveforms(std::vector<std::shared_ptr<StudioSound>> sounds, double duration) {
    QPointer<StudioModel> self(this);
    for (const auto& sound : sounds) {
        std::vector<WaveformBin> bins;
        std::exception_ptr error;
        try {
            bins = co_await binsOf(sound, duration);
        } catch (...) {
            error = std::current_exception();
        }
        // Cancellation is checked before the error, so a stopped computation is not reported.
        if (!self || co_await isCancelled()) co_return;
        if (error) {
            notice.set(errorText(error));
            continue;
        }
        waveforms.mutate([&](std::map<AudioLane, std::vector<WaveformBin>>& lanes) { lanes[sound->lane()] = std::move(bins); });
    }
}

} // namespace velbo
