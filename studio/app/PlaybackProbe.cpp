/*
 * Drives the Studio model through a timed playback and turns the frames it reports into one JSON
 * line per project. The run coroutine takes the projects in turn and awaits measure for each,
 * which brings the model to a known first frame, installs an observer that fills a Recording,
 * plays the span, and hands the Recording to summarize. Failures inside measure are thrown and
 * become error lines in run, which also decides the exit status. The times compared with one
 * another come from the model's media clock.
 */
#include "PlaybackProbe.hpp"

#include "engine/base/JSONWriter.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/review/StudioSound.hpp"
#include "studio/model/StudioModel.hpp"

#include <QCoreApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace velbo {

namespace {

void put(nlohmann::json& object, const char* key, const std::optional<double>& value) {
    if (value) object[key] = *value;
}

// Ready to measure: described, loaded, nothing failed, sound and reference tracks done.
bool ready(const StudioModel& model) {
    // Info alone is not enough: sound still being prepared or references still pending would do
    // their work during the playback and disturb its timing.
    return model.info() && !model.loading() && !model.failure() && !model.preparingSound() &&
           !model.info()->pendingReferences;
}

// The suffix tells a reference apart from another sound of the same lane, which has the same
// label.
std::string track(const StudioSound& sound) {
    std::string label(StudioSound::label(sound.lane()));
    return sound.reference() ? label + " (参考)" : label;
}

} // namespace

nlohmann::json PlaybackProbe::Report::encode() const {
    nlohmann::json o = {
        {"width", width},
        {"height", height},
        {"screenHz", screenHz},
        {"first", first},
        {"expected", expected},
        {"presented", presented},
        {"missed", missed},
        {"reachedEnd", reachedEnd},
        {"warnings", warnings},
        {"targetFPS", targetFPS},
        {"submittedFPS", submittedFPS},
        {"seconds", seconds},
        {"maxGapMs", maxGapMs},
        {"firstFrameMs", firstFrameMs},
        {"tracksReadyMs", tracksReadyMs},
        {"cached", cached},
        {"cachedFrames", cachedFrames},
        {"audioSamples", audioSamples},
        {"tracks", tracks},
    };
    if (path) o["path"] = *path;
    put(o, "startupMs", startupMs);
    put(o, "steadyFPS", steadyFPS);
    put(o, "steadyMaxGapMs", steadyMaxGapMs);
    put(o, "p95GapMs", p95GapMs);
    put(o, "prepareSeconds", prepareSeconds);
    put(o, "maxAudioSkewMs", maxAudioSkewMs);
    return o;
}

// The starting frame is put in seen without an entry in times, since it was on screen before
// playback. In a cached run it came from the cache, so the cached count starts at 1 to match.
PlaybackProbe::Recording::Recording(std::int64_t from, std::int64_t to, double rate, bool cached)
    : first(from), last(to), fps(rate), seen{from}, cachedFrames(cached ? 1 : 0) {}

void PlaybackProbe::Recording::observe(std::int64_t index, double presentedAt, std::optional<double> audioTime,
                                       bool fromCache) {
    // The insert succeeds only for an index not seen before, so a frame shown again adds neither a
    // time nor a skew.
    if (first <= index && index <= last && seen.insert(index).second) {
        if (fromCache) ++cachedFrames;
        times.push_back(presentedAt);
        // Skew is the distance in milliseconds between the sound and the frame's own time. Frame
        // 90 at 60 fps belongs at 1.5 s; sound at 1.52 s gives 20 ms, and so does sound at 1.48 s.
        if (audioTime) skews.push_back(std::abs(*audioTime - static_cast<double>(index) / fps) * 1000);
    }
    // Stands outside the span test so that playback jumping past the last frame still ends the
    // run.
    if (index >= last) reachedEnd = true;
}

void PlaybackProbe::Recording::follow(std::int64_t playhead) {
    if (playhead >= last) reachedEnd = true;
}

// Works from times, which holds the playback start followed by one entry per new frame, so n new
// frames give n gaps.
void PlaybackProbe::summarize(const Recording& recording, Report& report) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < recording.times.size(); ++i)
        gaps.push_back((recording.times[i] - recording.times[i - 1]) * 1000);
    report.maxGapMs = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    // The first gap runs from the start of playback to the first new frame. It is start-up delay,
    // so the steady figures below leave it out, while maxGapMs above includes it.
    report.startupMs = gaps.empty() ? std::nullopt : std::optional<double>(gaps.front());
    std::vector<double> steady(gaps.size() > 1 ? gaps.begin() + 1 : gaps.end(), gaps.end());
    std::sort(steady.begin(), steady.end());
    if (!steady.empty()) {
        const double n = static_cast<double>(steady.size());
        // Gaps are in milliseconds, hence the 1000: 30 gaps adding up to 500 ms give 60 fps. The
        // tiny lower bound prevents a division by zero.
        report.steadyFPS = n * 1000 / std::max(std::accumulate(steady.begin(), steady.end(), 0.0), 0.000000001);
        // Nearest-rank percentile over the sorted gaps: with 30 gaps, 0.95 × 30 = 28.5 rounds up
        // to 29, so index 28 is taken, the second largest.
        report.p95GapMs = steady[static_cast<std::size_t>(std::ceil(0.95 * n)) - 1];
        report.steadyMaxGapMs = steady.back();
    } else {
        report.steadyFPS = report.p95GapMs = report.steadyMaxGapMs = std::nullopt;
    }
    report.presented = static_cast<std::int64_t>(recording.seen.size());
    report.missed = report.expected - report.presented;
    // The starting frame was not submitted during playback, hence the minus one: 118 presented in
    // 2 s is 117 / 2 = 58.5 fps.
    report.submittedFPS = static_cast<double>(report.presented - 1) / std::max(report.seconds, 0.000000001);
    report.audioSamples = static_cast<std::int64_t>(recording.skews.size());
    report.maxAudioSkewMs = recording.skews.empty()
                                ? std::nullopt
                                : std::optional<double>(*std::max_element(recording.skews.begin(), recording.skews.end()));
    report.cachedFrames = recording.cachedFrames;
    report.reachedEnd = recording.reachedEnd;
}

// A displayed index of -1 means that no frame was on screen. The first "cached" is what was asked
// for, the second what was shown.
std::string PlaybackProbe::initialFrameError(const std::string& message, std::int64_t first, bool cached,
                                             const StudioModel& model) {
    const auto& shown = model.view->shown();
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string text = message + " (expected " + std::to_string(first) + ", cached " + flag(cached) + ", playhead " +
                       std::to_string(model.index()) + ", displayed " + std::to_string(shown ? shown->index : -1) +
                       ", cached " + flag(shown && shown->fromCache) + ")";
    if (model.notice()) text += " · " + *model.notice();
    return text;
}

bool PlaybackProbe::visible(QWindow* window) {
    return window && window->isVisible() && window->isExposed() && window->visibility() != QWindow::Minimized;
}

PlaybackProbe::Ending PlaybackProbe::Ending::process() {
    Ending ending;
    ending.out = [](const std::string& line) {
        // A failed write or flush throws, so that run counts a lost measurement as a failure and
        // does not end with status 0.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
            throw RuzodiError("Cannot write the measurement to standard output");
    };
    ending.err = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
    // Both leave through the application loop, so the model and the window wind down
    // the same way whatever the status.
    ending.quit = [] { QCoreApplication::exit(0); };
    ending.fail = [] {
        std::fflush(stdout);
        QCoreApplication::exit(1);
    };
    return ending;
}

// An empty catalog still makes one pass, without a path, over the project that is already open.
// One project's failure does not stop the following ones, but it is remembered and makes the final
// status 1.
Task<> PlaybackProbe::run(StudioModel& model, std::int64_t frames, bool cached, std::vector<LibraryItem> catalog,
                          Ending ending) {
    const std::size_t count = std::max<std::size_t>(catalog.size(), 1);
    bool failed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const LibraryItem* item = catalog.empty() ? nullptr : &catalog[i];
        std::optional<std::string> path = item ? std::optional<std::string>(item->path) : std::nullopt;
        // The first project is already opening: the window's own start opened it.
        if (i > 0) model.open(item->directory, item->entry, 0);
        std::optional<Report> report;
        std::string error;
        try {
            report = co_await measure(model, frames, cached, path);
            ending.out(JSONWriter::write(report->encode()) + "\n");
        } catch (const RuzodiError& e) {
            error = e.description();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Also reached when the measurement succeeded but writing it threw. The report is then
        // dropped, so it cannot count as a success below.
        if (!error.empty() || !report) {
            report.reset();
            nlohmann::json line = {{"error", error}};
            if (path) line["path"] = *path;
            try {
                ending.out(JSONWriter::write(line) + "\n");
            } catch (const std::exception&) {
            }
            ending.err("studio: " + error + "\n");
            failed = true;
        }
        if (i + 1 == count) {
            model.close();
            // Success needs this last project to have reached its end and no earlier one to have
            // failed or stopped short.
            if (report && report->reachedEnd && !failed) ending.quit();
            else ending.fail();
            co_return;
        }
        if (report) failed = failed || !report->reachedEnd;
    }
}

Task<PlaybackProbe::Report> PlaybackProbe::measure(StudioModel& model, std::int64_t frames, bool cached,
                                                   std::optional<std::string> path) {
    auto clock = model.mediaClock;
    auto now = [clock] { return clock->now(); };

    // 1. The project ready.
    const double opened = now();
    while (!ready(model)) {
        // A failure counts only once loading is over; until then the loop keeps waiting, up to the
        // 120 s limit.
        if (model.failure() && !model.loading()) throw RuzodiError(*model.failure());
        if (now() - opened > 120) throw RuzodiError("Studio open timed out");
        co_await sleepFor(0.03, clock);
    }
    // 2.
    if (model.audioFailure()) throw RuzodiError(*model.audioFailure());
    if (!model.info()) throw RuzodiError("Missing Studio timeline");
    // Copied, so that the span and the reported figures rest on one description across the waits
    // that follow.
    const ProjectInfo info = *model.info();
    const FrameTimeline timeline = info.timeline;

    // 3. A catalog entry starts near 45 % of its timeline, earlier when too few frames follow.
    if (path) {
        // With 600 frames at 60 fps the wanted start is at 4.5 s. If 400 frames are to be
        // measured, the start may not lie beyond frame 200, so 200 wins. The inner maximum keeps
        // the start at 0 when the timeline is shorter than the request.
        const std::int64_t start =
            std::min(std::max<std::int64_t>(timeline.count - frames, 0),
                     timeline.frame(0.45 * static_cast<double>(timeline.count) / timeline.fps));
        model.seek(start);
    }
    // 4.
    const std::int64_t first = model.index();
    // Read back from the model, first may leave fewer frames than requested: from frame 550 of
    // 600, a request for 120 gives 50, with 599 as the last. At least two are needed because the
    // first is already on screen.
    const std::int64_t expected = std::min(timeline.count - first, frames);
    if (expected < 2) throw RuzodiError("Too few frames remaining");
    const std::int64_t last = first + expected - 1;

    // 5. The span pre-rendered into the cached clip.
    std::optional<double> prepareSeconds;
    if (cached) {
        model.changeLoop(false, ClosedRange{first, last});
        const double prepStart = now();
        model.preparePreview(false);
        while (model.previewProgress()) co_await sleepFor(0.05, clock);
        // The progress also ends when the preparation failed, so the result is checked separately.
        if (!model.prepared()) throw RuzodiError(model.notice().value_or("No preview cache"));
        prepareSeconds = now() - prepStart;
    }

    // 6–7. The first frame on screen as asked, still there a moment later.
    auto showsFirst = [&] {
        // The source has to match both ways: an uncached run does not accept a frame from the
        // cache either.
        const auto& shown = model.view->shown();
        return shown && shown->index == first && shown->fromCache == cached;
    };
    const double waitStart = now();
    while (!showsFirst()) {
        if (model.failure()) throw RuzodiError(*model.failure());
        // A cached run whose prepared clip has gone fails at once instead of waiting out the 60 s.
        if ((!cached || model.prepared()) && now() - waitStart <= 60) {
            co_await sleepFor(0.02, clock);
            continue;
        }
        throw RuzodiError(initialFrameError("Initial frame timed out", first, cached, model));
    }
    co_await sleepFor(0.35, clock);
    // Checked again after the pause, since the frame may have been replaced in the meantime, and
    // the Recording takes it as already presented.
    if (!showsFirst()) throw RuzodiError(initialFrameError("Initial frame was not prepared", first, cached, model));

    // 8. The window in sight.
    QWindow* window = model.view->window();
    if (!window) throw RuzodiError("Studio window is unavailable");
    if (!visible(window)) {
        window->show();
        window->raise();
        const double t = now();
        while (!visible(window)) {
            if (now() >= t + 2) throw RuzodiError("Keep the Studio window visible during playback measurement");
            co_await sleepFor(0.03, clock);
        }
    }
    // Reported as 0 when the window has no screen.
    const int screenHz = window->screen() ? static_cast<int>(std::lround(window->screen()->refreshRate())) : 0;

    // 9–11. Play and record until the span ends, playback stops, time runs out or the
    // window goes out of sight.
    auto recording = std::make_shared<Recording>(first, last, timeline.fps, cached);
    StudioModel* m = &model;
    // Installed before play so that the first new frame is not missed. The lambda shares ownership
    // of the recording but holds the model by plain pointer, so the model must outlive it.
    model.observer = [recording, m](std::int64_t index, double presentedAt, std::optional<double> audioTime) {
        recording->observe(index, presentedAt, audioTime, m->view->shown() && m->view->shown()->fromCache);
    };
    const double playStart = now();
    // This entry is the base of the first gap, which is why it is added before play is called.
    recording->times.push_back(playStart);
    model.play(false);
    // The span's nominal length plus 2 s of grace: 120 frames at 60 fps may take up to 4 s.
    const double limit = static_cast<double>(expected) / timeline.fps + 2;
    while (!recording->reachedEnd && model.playing() && now() - playStart < limit && visible(model.view->window()))
        co_await sleepFor(0.003, clock);
    // Playing stops at the end whether or not the last frame reached the screen: the
    // playhead there ends the span too.
    recording->follow(model.index());

    // 12.
    model.observer = nullptr;
    model.pause();
    if (model.failure()) throw RuzodiError(*model.failure());
    // A hidden window matters only if it cut the run short. A run that ended early for another
    // reason still yields a report, with reachedEnd false, which run turns into a failing status.
    if (!recording->reachedEnd && !visible(model.view->window()))
        throw RuzodiError("Studio window was obscured during playback measurement");
    // The set already holds the starting frame, so a size of 1 means that nothing new was
    // presented.
    if (recording->seen.size() < 2) throw RuzodiError("No frame updates in the Studio window");
    if (cached && !model.prepared()) throw RuzodiError(model.notice().value_or("Cache unavailable"));

    // 13–14.
    Report report;
    report.path = path;
    report.width = info.width;
    report.height = info.height;
    report.warnings = info.warnings;
    for (const auto& sound : info.sounds) report.tracks.push_back(track(*sound));
    report.targetFPS = timeline.fps;
    report.first = first;
    report.expected = expected;
    report.cached = cached;
    report.prepareSeconds = prepareSeconds;
    report.screenHz = screenHz;
    // A completed span is timed to its last presented frame, which keeps the polling delay of the
    // loop above out of the frame rate.
    const double end = recording->reachedEnd ? recording->times.back() : now();
    report.seconds = end - playStart;
    summarize(*recording, report);
    report.firstFrameMs = model.firstFrameMs;
    report.tracksReadyMs = model.tracksReadyMs;
    co_return report;
}

} // namespace velbo
