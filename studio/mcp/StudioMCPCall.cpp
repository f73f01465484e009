// The five inspection tools on the Studio model: the wait for a ready project, the
// snapshot and header, the seek that waits until the view shows the frame, the still,
// the outline, the sound check, and the closing check with its timeline mark.
#include "StudioMCP.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/media/PNGWriter.hpp"
#include "engine/review/SoundChart.hpp"
#include "engine/review/SoundReview.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/preview/PreviewSession.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ThreadPool.hpp"
#include "studio/timeline/Timestamp.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace velbo {

namespace {

using json = nlohmann::json;

// Polling pauses: while the project loads, and while a sought frame is being prepared.
constexpr double readyPause = 0.020;
constexpr double shownPause = 0.008;
// Seconds for the whole call, not for each wait: call turns it into one deadline, so a project
// that takes 50 s to load leaves 10 s for the frame.
constexpr double callLimit = 60;
// Caps the silences and alignment entries written to the answer; silenceCount still gives the full
// number, so a client can tell that 250 silences were cut to 100.
constexpr size_t listLimit = 100;

// Waits until the model can be inspected; sleeps hand the main thread back meanwhile.
Task<> waitUntilReady(StudioModel& model, double deadline) {
    for (;;) {
        if (model.ready()) co_return;
        // A failure ends the wait only when nothing is loading, so one that still stands while a
        // new load runs does not fail the call.
        if (model.failure() && !model.loading()) throw RuzodiError(*model.failure());
        if (model.mediaClock->now() >= deadline) throw RuzodiError("Timed out loading project");
        co_await sleepFor(readyPause, model.mediaClock);
    }
}

// Moves the Studio to `frame` and waits until the view shows it; the frame shown.
Task<DrawnFrame> settle(StudioModel& model, std::int64_t frame, double deadline, std::int64_t revision) {
    model.seek(frame);
    for (;;) {
        const auto& shown = model.view->shown();
        // A frame drawn for playback at the stage's size gives way to the full one.
        if (shown && shown->index == frame && !shown->reduced) break;
        if (model.failure()) throw RuzodiError(*model.failure());
        // Someone else moving the playhead, a reload and the deadline end the wait alike, since
        // the requested frame may then not appear at all.
        if (model.index() != frame || model.loading() || model.mediaClock->now() >= deadline)
            throw RuzodiError("Seek was interrupted");
        co_await sleepFor(shownPause, model.mediaClock);
    }
    // A copy, so the answer keeps describing this frame after the view moves on. The revision is
    // compared because a reloaded project can show the same index with other content.
    DrawnFrame settled = *model.view->shown();
    if (model.sourceRevision != revision) throw RuzodiError("Project changed during seek");
    co_return settled;
}

// After the answer is built: still the same project, and a mark when the view still shows
// the presentation the answer describes.
Task<> closingCheck(StudioModel& model, StudioMCP::Tool tool, std::int64_t frame, std::int64_t revision,
             const DrawnFrame& settled) {
    // A cancelled request must not leave a mark on the timeline, so this comes before mark.
    co_await checkCancellation();
    if (!model.ready() || model.sourceRevision != revision) throw RuzodiError("Project changed during inspection");
    const auto& shown = model.view->shown();
    // The same buffer means the same presentation. When the view has moved on, the answer stands
    // but no mark is set.
    if (shown && shown->buffer == settled.buffer)
        model.mark(frame, StudioMark::Kind::inspection, "MCP · " + std::string(StudioMCP::name(tool)));
}

json bounds(const LayerInfo& layer) {
    // A negative width or height is turned round: x 10 with width -4 becomes x 6 with width 4.
    const QRectF box = layer.bounds.normalized();
    return json::array({box.x(), box.y(), box.width(), box.height()});
}

struct Listened {
    SoundReview review;
    std::string chart;
};

Task<Listened> listen(ProjectInfo info, double from, double to) {
    co_await resumeOn(ThreadPool::shared());
    // The token's flag goes into the analysis, which runs as one call with no await here where a
    // cancellation could be noticed.
    CancellationToken token = co_await currentToken();
    Listened done{SoundReview::analyze(info.plan, info.sounds, from, to, info.cues, info.warnings, true, token.flag()), {}};
    done.chart = StudioMCP::base64(SoundChart::png(done.review));
    co_return done;
}

json report(const SoundReview::Report& report) {
    json members = {{"from", report.from}, {"to", report.to}, {"clippedSamples", report.clippedSamples}};
    // Measurements without a value are left out, not written as null or zero.
    if (report.integratedLUFS) members["integratedLUFS"] = *report.integratedLUFS;
    if (report.truePeakDBTP) members["truePeakDBTP"] = *report.truePeakDBTP;
    members["silenceCount"] = report.silences.size();
    json silences = json::array();
    for (size_t i = 0; i < std::min(listLimit, report.silences.size()); ++i)
        silences.push_back({{"from", report.silences[i].from}, {"to", report.silences[i].to}});
    members["silences"] = std::move(silences);
    if (report.alignment) {
        json alignment = json::array();
        for (size_t i = 0; i < std::min(listLimit, report.alignment->size()); ++i) {
            const SoundReview::Alignment& entry = (*report.alignment)[i];
            json item = {{"event", entry.event}, {"time", entry.time}};
            if (entry.nearestOnset) item["nearestOnset"] = *entry.nearestOnset;
            if (entry.deltaMs) item["deltaMs"] = *entry.deltaMs;
            alignment.push_back(std::move(item));
        }
        members["alignment"] = std::move(alignment);
    }
    json layers = json::array();
    for (const SoundReview::Lane& lane : report.layers) {
        json item = {{"role", lane.role}, {"reference", lane.reference}, {"onsets", lane.onsets.size()}};
        if (lane.peakDBFS) item["peakDBFS"] = *lane.peakDBFS;
        layers.push_back(std::move(item));
    }
    members["layers"] = std::move(layers);
    members["warnings"] = report.warnings;
    return members;
}

} // namespace

std::string StudioMCP::base64(const std::vector<std::uint8_t>& bytes) {
    // Four characters for each started group of three bytes, and one for the NUL that
    // EVP_EncodeBlock writes at the end. For 4 bytes that is 8 + 1, and resize drops the last one.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock takes an int length; chunks of a multiple of three bytes keep the
    // padding at the very end.
    constexpr size_t chunk = 3 * (1 << 28);
    // A full chunk of 805306368 bytes becomes 1073741824 characters, which still fits an int. The
    // NUL after each chunk is overwritten by the next, since written does not count it.
    size_t written = 0;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t length = std::min(chunk, bytes.size() - at);
        written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                                                       bytes.data() + at, static_cast<int>(length)));
    }
    text.resize(written);
    return text;
}

json StudioMCP::image(std::string base64PNG) {
    return {{"type", "image"}, {"mimeType", "image/png"}, {"data", std::move(base64PNG)}};
}

Task<std::string> StudioMCP::encode(DrawnFrame frame) {
    co_await resumeOn(ThreadPool::shared());
    // The frame came by value and holds the buffer while this runs. Empty or short pixel data is
    // refused first, as the encoder is handed a bare pointer without the length of the data.
    const PixelBuffer* pixels = frame.buffer.get();
    if (!pixels || pixels->width <= 0 || pixels->height <= 0 ||
        pixels->bytes.size() < pixels->stride() * static_cast<size_t>(pixels->height))
        throw RuzodiError("Cannot read preview");
    std::vector<std::uint8_t> png;
    try {
        png = PNGWriter::encode(pixels->bytes.data(), pixels->width, pixels->height, pixels->stride());
    } catch (const RuzodiError&) {
        throw RuzodiError("Cannot encode preview");
    }
    co_return base64(png);
}

Task<json> StudioMCP::call(Tool tool, std::optional<double> seconds, std::optional<StudioMCPControls::Seconds> interval,
                           StudioModel& model) {
    const double deadline = model.mediaClock->now() + callLimit;
    co_await waitUntilReady(model, deadline);

    // Copies taken while the project is ready. The model may change at a later await, so the
    // answer is built from these, and the tools that wait further compare revision before they
    // return.
    const ProjectInfo info = *model.info();
    const std::int64_t revision = model.sourceRevision;
    const FrameTimeline timeline = info.timeline;
    std::int64_t frame = model.index();
    if (seconds) {
        // The end itself is outside: 300 frames at 30 fps accept 0 up to just below 10 s.
        if (*seconds >= static_cast<double>(timeline.count) / timeline.fps) throw RuzodiError("Time outside timeline");
        frame = timeline.frame(*seconds);
    }
    json answer = {{"title", info.title},
                   {"revision", revision},
                   {"frame", frame},
                   {"seconds", static_cast<double>(frame) / timeline.fps},
                   {"width", info.width},
                   {"height", info.height},
                   {"fps", timeline.fps}};

    switch (tool) {
    case Tool::status:
        addStatus(answer, model, info);
        co_return json::array({text(answer)});

    case Tool::seek:
    case Tool::still:
    case Tool::outline: {
        // Without a time, frame is the current index, and settle still seeks there to get the full
        // frame rather than a reduced one.
        DrawnFrame settled = co_await settle(model, frame, deadline, revision);
        answer["cached"] = settled.fromCache;
        json items = json::array();
        if (tool == Tool::seek) {
            items.push_back(text(answer));
        } else if (tool == Tool::still) {
            items.push_back(text(answer));
            items.push_back(image(co_await encode(settled)));
        } else {
            std::vector<LayerInfo> layers = settled.layers;
            // A frame read back from the prepared clip has no layers: draw it again for them.
            if (settled.fromCache && model.session) {
                // A pointer of its own keeps the session alive across the await even if the model
                // lets go of it.
                std::shared_ptr<PreviewSession> session = model.session;
                DrawnFrame fresh = co_await session->draw(frame);
                layers = std::move(fresh.layers);
            }
            json list = json::array();
            for (const LayerInfo& layer : layers) list.push_back({{"label", layer.label}, {"bounds", bounds(layer)}});
            answer["layers"] = std::move(list);
            items.push_back(text(answer));
        }
        // Drawing and encoding take time, so the check comes last, where a project that changed
        // meanwhile turns the answer into an error.
        co_await closingCheck(model, tool, frame, revision, settled);
        co_return items;
    }

    case Tool::listen: {
        StudioMCPControls::Frames span;
        if (interval) {
            span = StudioMCPControls::frameRange(interval, timeline, info);
        } else {
            // The work area includes its upper frame while a span ends one past it: frames 10 to
            // 19 become 10 and 20, which at 10 fps are the seconds 1 to 2.
            const ClosedRange area = model.area();
            span = {area.lower, area.upper + 1};
        }
        const double from = static_cast<double>(span.first) / timeline.fps;
        const double to = static_cast<double>(span.end) / timeline.fps;
        Listened heard = co_await listen(info, from, to);
        // The model is read and marked below, which belongs on the main executor.
        co_await resumeOn(MainExecutor::shared());
        co_await checkCancellation();
        const ClosedRange area = model.area();
        // An explicit range does not depend on the work area, so only a call that took its range
        // from there fails when the area moved.
        if (!model.ready() || model.sourceRevision != revision ||
            (!interval && (area.lower != span.first || area.upper != span.end - 1)))
            throw RuzodiError("Work area changed during audio analysis");
        answer.update(report(heard.review.report));
        const SoundReview::Report& r = heard.review.report;
        model.mark(span.first, StudioMark::Kind::inspection,
                   "MCP · 声音检查 · " + timestamp(r.from) + " – " + timestamp(r.to));
        co_return json::array({text(answer), image(std::move(heard.chart))});
    }
    }
    throw RuzodiError("Unknown tool");
}

} // namespace velbo
