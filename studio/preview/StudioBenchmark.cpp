/*
 * Measures how fast a project opens and draws its preview, and reports the result as JSON with a
 * pass flag. run prepares the project, checks and mixes its sound, draws untimed probe frames,
 * then times one or more runs of consecutive frames and summarises the samples. Sound errors and
 * failed draws are collected so that the remaining measurements still happen, while errors in
 * opening or caching leave run as exceptions. The draw helper is shared by probes and timed runs
 * and switches to a cached clip as soon as a reader is set.
 */
#include "StudioBenchmark.hpp"

#include "FrameMath.hpp"
#include "PreviewFormat.hpp"
#include "PreviewSession.hpp"

#include "engine/audio/AudioFile.hpp"
#include "engine/audio/AudioMixer.hpp"
#include "engine/base/JSONWriter.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/media/PreviewClip.hpp"
#include "engine/output/RuzodiRenderer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

namespace velbo {

namespace {

using json = nlohmann::json;

constexpr double timelineFPS = 60;
// One frame of the Studio's 60 fps timeline, in milliseconds.
constexpr double frameBudgetMs = 1000.0 / 60;

// Seconds on the monotonic clock, so a change of the system time cannot distort a measurement;
// just differences between two calls mean anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A single-precision value written with its own shortest digits (0.3, not 0.30000001).
double shortest(float value) {
    // Without a precision, to_chars writes the fewest digits that read back as the same float;
    // parsing those as a double keeps the JSON number short.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return NumberText::parseDouble(std::string(text, end)).value_or(static_cast<double>(value));
}

std::string laneLabel(AudioLane lane) { return std::string(StudioSound::label(lane)); }

json track(const StudioSound& sound) {
    json out = {{"role", std::string(rawValue(sound.lane()))},
                {"reference", sound.reference()},
                {"clips", sound.clips().size()},
                {"generated", sound.generated()}};
    std::optional<float> peak;
    // The track reports its loudest clip. When no clip has a peak, the key is left out rather than
    // written as 0.
    for (const auto& clip : sound.clips())
        if (auto p = clip.peak()) peak = peak ? std::max(*peak, *p) : *p;
    if (peak) out["peak"] = shortest(*peak);
    return out;
}

} // namespace

std::size_t StudioBenchmark::p95Index(std::size_t count) {
    // Nearest rank, turned into an index from 0: 30 samples give 28.5, rounded up to rank 29, so
    // index 28. A count of 0 also answers 0, so the caller must rule out an empty list first.
    auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(count)));
    return rank == 0 ? 0 : rank - 1;
}

std::optional<StudioBenchmark::Statistics> StudioBenchmark::statistics(std::vector<double> samples) {
    if (samples.empty()) return std::nullopt;
    // The percentile and the maximum below are read by position and depend on this order. The
    // samples are taken by value, so the caller's list keeps its own.
    std::sort(samples.begin(), samples.end());
    Statistics out;
    double sum = 0;
    for (double ms : samples) {
        sum += ms;
        // A frame that takes exactly the budget still counts as on time.
        if (ms <= frameBudgetMs) ++out.onTime;
    }
    out.avgMs = sum / static_cast<double>(samples.size());
    out.p95Ms = samples[p95Index(samples.size())];
    out.maxMs = samples.back();
    return out;
}

StudioBenchmark::Outcome StudioBenchmark::run(const Options& options) {
    // Open and prepare as the Studio does, the sound resolved and mixed at once.
    double t0 = now();
    auto project = std::make_shared<RuzodiProject>(options.directory, options.entry);
    RuzodiRenderer renderer(project, PreviewFormat::width(options.width, *project));
    ProjectInfo info = PreviewSession::prepare(options.directory, renderer, options.referenceRoot, options.synthesize,
                                               false, false, false);
    double openMs = (now() - t0) * 1000;

    double duration = project->duration();
    // At least one frame, so that the clamp to 0 and T - 1 has a valid range even for a tiny
    // duration. 2.5 seconds give 150 frames, numbered 0 to 149.
    std::int64_t T = std::max<std::int64_t>(1, frames::roundHalfAway(duration * timelineFPS));
    // The negated test also refuses a NaN start, and a start equal to the duration is already
    // outside.
    if (options.at && !(*options.at < duration)) throw RuzodiError("Start is outside the project");
    auto clampFrame = [&](std::int64_t frame) { return std::clamp<std::int64_t>(frame, 0, T - 1); };

    // The sound: every playable sound opens, then the plan mixes.
    std::optional<std::string> audioError;
    json sounds = json::array();
    std::int64_t audioFrames = 0;
    // A sound that fails is noted instead of thrown, so the drawing is still measured; the note
    // turns the final result to not ok.
    try {
        for (const auto& sound : info.sounds) {
            AudioFile file(sound->url());
            if (!(file.length() > 0 && file.sampleRate() > 0)) throw RuzodiError("Cannot prepare " + laneLabel(sound->lane()));
        }
    } catch (const std::exception& error) {
        audioError = error.what();
    }
    if (!audioError) {
        // The labels are collected before mixing starts, which is why they survive a mixing error.
        for (const auto& clip : info.plan.clips)
            sounds.push_back(clip.peak() ? "合成" + laneLabel(clip.lane) : clip.url.filename().string());
        if (!info.plan.effects.empty()) sounds.push_back("SFX × " + std::to_string(info.plan.effects.size()));
        if (!info.plan.empty()) {
            try {
                AudioMixer mixer(info.plan, options.at.value_or(0), duration);
                // Reads at least one block, enough to show that mixing works. A full run goes on
                // until the mixer is finished.
                do {
                    // The block's size counts single samples across the channels, so dividing by
                    // the channel count gives audio frames.
                    audioFrames += static_cast<std::int64_t>(mixer.read().size()) / AudioMixer::channelCount;
                } while (options.full && !mixer.finished());
            } catch (const std::exception& error) {
                audioError = error.what();
            }
        }
    }

    // Frames: from the preview clip's reader when there is one, else live; each buffer is
    // dropped before the next frame.
    std::unique_ptr<PreviewClip::Reader> reader;
    json failures = json::array();
    // Captures reader by reference, so the same helper draws live during the probes and from the
    // clip once a cached run has set one. A missing buffer leaves both sizes at 0 and so fails the
    // size check like a wrong surface.
    auto draw = [&](std::int64_t frame) {
        int width = 0, height = 0;
        if (reader) {
            auto buffer = reader->read(frame);
            if (buffer) width = buffer->width, height = buffer->height;
        } else {
            auto buffer = renderer.preview(static_cast<double>(frame) / timelineFPS, [](const std::string&, const Rect&) {});
            if (buffer) width = static_cast<int>(buffer->width()), height = static_cast<int>(buffer->height());
        }
        if (width != renderer.width() || height != renderer.height()) throw RuzodiError("Bad preview surface");
    };
    // Draws one frame; a failure is recorded and answers false.
    auto attempt = [&](std::int64_t frame) {
        try {
            draw(frame);
            return true;
        } catch (const std::exception& error) {
            failures.push_back({{"time", static_cast<double>(frame) / timelineFPS}, {"error", error.what()}});
            return false;
        }
    };

    // Probe frames at the ends and at every scene's and timed cue's start, middle and end.
    std::set<std::int64_t> probes;
    if (options.probeScenes) {
        // Being a set, it draws a frame shared by neighbouring scenes and cues once, and in time
        // order.
        probes = {0, T - 1};
        std::vector<std::pair<double, double>> spans;
        for (const auto& scene : info.scenes) spans.emplace_back(scene.start, scene.start + scene.duration);
        for (const auto& cue : info.cues)
            if (cue.end) spans.emplace_back(cue.time, *cue.end);
        for (auto [s, e] : spans) {
            std::int64_t a = frames::firstFrameAtOrAfter(s, timelineFPS);
            std::int64_t b = frames::firstFrameAtOrAfter(e, timelineFPS);
            probes.insert(clampFrame(a));
            probes.insert(clampFrame(frames::roundHalfAway((s + e) * 0.5 * timelineFPS)));
            // The frame at the end time already belongs to what follows, so the last one inside is
            // b - 1. A span from 1 to 2 seconds probes 60, 90 and 119. The max keeps a span
            // shorter than a frame at its own first frame.
            probes.insert(clampFrame(std::max(b - 1, a)));
        }
        // Runs before any reader exists, so probes are drawn live even when the timed runs are
        // cached, and their times are not sampled.
        for (std::int64_t frame : probes) attempt(frame);
    }

    // Timed runs.
    std::vector<double> starts;
    std::int64_t n = options.frames;
    // A full run takes precedence over a given start for the drawing, though the mixer above still
    // begins at that start.
    if (options.full) {
        starts = {0};
        n = T;
    } else if (options.at) {
        starts = {*options.at};
    } else {
        starts = {0.08 * duration, 0.45 * duration, 0.81 * duration};
    }
    // Asking for no frames drops the timed runs and leaves the probes and the sound check. A full
    // run ignores the frame count.
    if (!options.full && options.frames < 1) starts.clear();

    std::vector<double> samples;
    std::array<double, 4> stageSums{};
    double slowest = -1;
    std::optional<double> worstTime;
    std::optional<double> cacheSeconds;
    if (options.cached) cacheSeconds = 0;
    for (double start : starts) {
        std::int64_t s = clampFrame(frames::roundHalfAway(start * timelineFPS));
        // The run is cut at the project's end: with 150 frames, a start at 140 and 30 requested,
        // 10 are drawn.
        std::int64_t count = std::min(T - s, n);
        if (options.cached) {
            // Lets go of the previous run's clip before the next one is made.
            reader.reset();
            double c0 = now();
            // Begins one frame early because the lead-in frame below is read from the clip too.
            // The time spent here goes to cacheSeconds, not into the frame samples.
            auto clip = renderer.cachePreview({std::max<std::int64_t>(s - 1, 0), s + count}, timelineFPS);
            reader = std::make_unique<PreviewClip::Reader>(clip);
            *cacheSeconds += now() - c0;
        }
        // Draws the frame before the start untimed, so the first sample follows a neighbouring
        // frame rather than a jump. If that fails, the run is skipped; a run starting at frame 0
        // has no lead-in.
        if (s - 1 >= 0 && !attempt(s - 1)) continue;
        for (std::int64_t k = 0; k < count; ++k) {
            std::int64_t frame = s + k;
            double c = now();
            // A failed frame ends this run and adds no sample, but the samples before it stay and
            // the next start is still tried.
            if (!attempt(frame)) break;
            double ms = (now() - c) * 1000;
            samples.push_back(ms);
            if (!options.cached)
                for (size_t lane = 0; lane < 4; ++lane) stageSums[lane] += renderer.stages[lane];
            // slowest begins below 0, so the first sample sets worstTime; it therefore has a value
            // whenever there are statistics.
            if (ms > slowest) {
                slowest = ms;
                worstTime = static_cast<double>(frame) / timelineFPS;
            }
            // One progress line per 1800 frames, which is 30 seconds of timeline, written to
            // stderr to keep it apart from the returned JSON.
            if (options.full && (k + 1) % 1800 == 0) {
                std::string line = std::to_string(k + 1) + "/" + std::to_string(T) + " preview frames\n";
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            }
        }
    }

    json result = {
        {"title", project->title()},
        {"width", renderer.width()},
        {"height", renderer.height()},
        {"scenes", project->sceneCount()},
        {"sourceFPS", project->fps()},
        {"duration", duration},
        {"targetFPS", timelineFPS},
        {"openMs", openMs},
        {"probes", probes.size()},
        {"cached", options.cached},
        {"sources", json::array()},
        {"scores", json::array()},
        {"tracks", json::array()},
        {"events", info.cues.size()},
        {"subtitles", info.subtitles.size()},
        {"chapters", std::count_if(info.cues.begin(), info.cues.end(), [](const TimeEvent& cue) { return cue.end.has_value(); })},
        // A failed sound check leaves both empty; a mixing error keeps the labels and the frames mixed before it.
        {"sounds", sounds},
        {"warnings", info.warnings},
        {"failures", failures},
        {"samples", samples.size()},
        {"full", options.full},
        {"timelineFrames", T},
        {"audioFrames", audioFrames},
    };
    // The lists were seeded as empty arrays, so a project without sounds reports [] instead of
    // lacking the keys.
    for (const auto& sound : info.sounds) {
        result["sources"].push_back(track(*sound));
        result["tracks"].push_back(laneLabel(sound->lane()) + (sound->reference() ? " (参考)" : ""));
    }
    for (AudioLane lane : info.referenceScores) result["scores"].push_back(std::string(rawValue(lane)));
    if (cacheSeconds) result["cacheSeconds"] = *cacheSeconds;
    if (!info.subtitles.empty()) {
        result["textTiming"] = std::string(rawValue(info.textTiming));
    }
    if (info.tempo) result["bpm"] = info.tempo->bpm;
    if (audioError) result["audioError"] = *audioError;
    std::int64_t onTime = 0;
    if (auto stats = statistics(samples)) {
        result["avgMs"] = stats->avgMs;
        result["p95Ms"] = stats->p95Ms;
        result["maxMs"] = stats->maxMs;
        // The rate the average alone would allow: 4 ms per frame reads as 250.
        result["renderFPS"] = 1000 / stats->avgMs;
        result["worstTime"] = *worstTime;
        onTime = stats->onTime;
        if (!options.cached) {
            double count = static_cast<double>(samples.size());
            // Sums become averages per timed frame. Cached runs have none to report, since the
            // stage times are added up for live draws alone.
            result["stageMs"] = {{"evaluate", stageSums[0] / count},
                                 {"decode", stageSums[1] / count},
                                 {"build", stageSums[2] / count},
                                 {"submitAndWait", stageSums[3] / count}};
        }
    }
    result["onTime"] = onTime;

    // Slow frames do not fail the benchmark; errors do. A full run must also have a sample for
    // each timeline frame, while other runs may pass with none.
    bool ok = failures.empty() && !audioError && (!options.full || static_cast<std::int64_t>(samples.size()) == T);
    return {JSONWriter::write(result), ok};
}

} // namespace velbo
