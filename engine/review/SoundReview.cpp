/*
 * Measures an audio programme and its separate sounds over one time range and gathers the results
 * in a report. analyze mixes the whole plan first, feeding each block to a loudness meter and a
 * layer pass, then gives sounds that are not that programme itself a pass of their own. The
 * programme is layer 0, and with plotting the waveforms are pushed in the same order as the
 * layers, which lets the chart pair them by index. Silences come from the meter's levels, and
 * alignment from the programme's onsets.
 */
#include "SoundReview.hpp"

#include "SpectralScan.hpp"
#include "StudioSound.hpp"

#include "engine/audio/AudioMixer.hpp"
#include "engine/audio/ProgramMeter.hpp"
#include "engine/base/JSONWriter.hpp"
#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

void checkCancel(const std::atomic<bool>* cancel) {
    // A null flag means no cancellation. Relaxed order is enough, as the flag is read by itself
    // and nothing else depends on it.
    if (cancel && cancel->load(std::memory_order_relaxed)) throw RuzodiError("Cancelled");
}

// One layer's pass over the range: peak, onsets and, with plotting, a waveform row.
struct LayerPass {
    std::int64_t frames;
    SpectralScan scan;
    std::vector<float> row;
    float peak = 0;

    LayerPass(std::int64_t count, bool spectrum, bool plot)
        : frames(count), scan(count, spectrum), row(plot ? SoundReview::chartColumns : 0, 0.0f) {}

    // Reads the mixer to its end in meter steps; `meter` (the programme's) gets every block too.
    void run(AudioMixer& mixer, const std::string& role, ProgramMeter* meter) {
        while (!mixer.finished()) {
            // Taken before the read moves the cursor: h is the block's first frame, which columns
            // needs.
            std::int64_t h = mixer.cursor();
            std::vector<float> block = mixer.read(ProgramMeter::step);
            auto n = static_cast<std::int64_t>(block.size() / 2);
            // An empty block before the end would otherwise keep this loop running.
            if (n <= 0) throw RuzodiError("No stereo PCM");
            AudioMixer::requireFinite(block, role);
            float blockPeak = 0;
            for (float v : block) blockPeak = std::max(blockPeak, std::fabs(v));
            peak = std::max(peak, blockPeak);
            if (meter) meter->consume(block.data(), static_cast<int>(n));
            scan.consume(block.data(), n, mixer.finished());
            if (!row.empty()) columns(block.data(), h, n);
        }
    }

    // Raises the columns this block touches; column i spans frames [i·N/C, max((i+1)·N/C, a+1)).
    void columns(const float* block, std::int64_t h, std::int64_t n) {
        const std::int64_t c = SoundReview::chartColumns, total = frames;
        if (total <= 0) return;
        // The first column is rounded down and the end up: with 10 frames and 4 columns, a block
        // of frames 3 and 4 gives first = 1 and last = 29 / 10 = 2, so it touches column 1, which
        // spans frames 2 to 4. A column split between blocks keeps its larger value through the
        // max below.
        std::int64_t first = h * c / total;
        std::int64_t last = ((h + n) * c + total - 1) / total;
        for (std::int64_t i = first; i < std::min(last, c); ++i) {
            std::int64_t a = i * total / c;
            // With fewer frames than columns a span could be empty; a + 1 makes neighbouring
            // columns repeat a frame instead of leaving gaps.
            std::int64_t b = std::max((i + 1) * total / c, a + 1);
            a = std::max(a, h);
            b = std::min(b, h + n);
            float& value = row[static_cast<std::size_t>(i)];
            for (std::int64_t f = a; f < b; ++f) {
                value = std::max(value, std::fabs(block[2 * (f - h)]));
                value = std::max(value, std::fabs(block[2 * (f - h) + 1]));
            }
        }
    }

    std::optional<double> peakDBFS() const {
        // The logarithm of 0 is minus infinity, so silence has no peak value; 0.5 gives about
        // −6.02.
        if (!(peak > 0)) return std::nullopt;
        return 20 * std::log10(static_cast<double>(peak));
    }
};

} // namespace

SoundReview SoundReview::analyze(const AudioPlan& plan, const std::vector<std::shared_ptr<StudioSound>>& sounds, double from,
                                 double to, const std::optional<std::vector<TimeEvent>>& events,
                                 const std::vector<std::string>& warnings, bool plot, const std::atomic<bool>* cancel) {
    if (plan.empty()) throw RuzodiError("工程没有可分析的音轨");
    // Written as a negation so that a NaN bound fails too.
    if (!(from >= 0 && from < to)) throw RuzodiError("Invalid listen range");
    ProgramMeter meter(false);
    std::vector<AudioLane> lanes = plan.lanes();
    std::string programme = lanes == std::vector<AudioLane>{AudioLane::master} ? "master" : "mix";
    const bool singleLane = lanes.size() == 1;
    const AudioLane single = singleLane ? lanes[0] : AudioLane::master;
    checkCancel(cancel);

    SoundReview review;
    AudioMixer mixer(plan, from, to - from, {}, cancel);
    LayerPass mix(mixer.count(), plot, plot);
    mix.run(mixer, programme, &meter);
    meter.finish();
    review.spectrum = mix.scan.plot();
    if (plot) review.waveforms.push_back(mix.row);
    Lane mixLane{programme, false, mix.peakDBFS(), mix.scan.onsets(from, cancel)};
    review.report.layers.push_back(mixLane);

    for (const auto& sound : sounds) {
        if (!sound->reference() && singleLane && sound->lane() == single) {
            // The sound is the programme itself: its numbers are the mix's.
            if (single == AudioLane::master) continue;
            // A master programme is already listed under its own role. Any other single lane was
            // listed as "mix", so it gets a second row under its lane name with the same numbers,
            // without being mixed again.
            review.report.layers.push_back({std::string(rawValue(single)), false, mixLane.peakDBFS, mixLane.onsets});
            if (plot) review.waveforms.push_back(review.waveforms.front());
            continue;
        }
        // A plan of one track measures the sound by itself. It gets no meter and no spectrum, as
        // those describe the programme.
        AudioPlan track = AudioPlan::renderedTrack(sound->url(), sound->lane());
        std::string role(rawValue(sound->lane()));
        checkCancel(cancel);
        AudioMixer layerMixer(track, from, to - from, {}, cancel);
        LayerPass layer(layerMixer.count(), false, plot);
        layer.run(layerMixer, role, nullptr);
        if (plot) review.waveforms.push_back(std::move(layer.row));
        review.report.layers.push_back({role, sound->reference(), layer.peakDBFS(), layer.scan.onsets(from, cancel)});
    }

    Report& report = review.report;
    report.from = from;
    report.to = to;
    report.samples = mixer.count();
    report.integratedLUFS = meter.integratedLUFS();
    report.truePeakDBTP = meter.truePeakDBTP();
    report.clippedSamples = meter.clippedSamples();
    report.silences = quiet(meter.levels(), from, to);
    if (events) report.alignment = alignment(*events, mixLane.onsets, from, to);
    report.warnings = warnings;
    return review;
}

std::vector<SoundReview::Interval> SoundReview::quiet(const std::vector<double>& levels, double from, double to) {
    std::vector<Interval> out;
    bool open = false;
    double start = 0;
    // Levels are 0.01 s apart. The loop goes one step past the last so that a run still open at
    // the end is closed, its time capped at to: 60 low levels from 0 give 0 to 0.6.
    for (std::size_t i = 0; i <= levels.size(); ++i) {
        double t = std::min(from + static_cast<double>(i) * 0.01, to);
        if (i < levels.size() && levels[i] < -50) {
            if (!open) start = t;
            open = true;
            continue;
        }
        // The margin below 0.5 keeps a run of 50 steps whose floating-point length comes out a
        // hair short.
        if (open && t - start >= 0.499999999) out.push_back({start, t});
        open = false;
    }
    return out;
}

std::vector<SoundReview::Alignment> SoundReview::alignment(const std::vector<TimeEvent>& events, const std::vector<double>& onsets,
                                                           double from, double to) {
    std::vector<TimeEvent> kept;
    for (const TimeEvent& e : events)
        if (from <= e.time && e.time < to) kept.push_back(e);
    // Sorted events let the cursor below move forward without going back; this also relies on the
    // onsets being in ascending order.
    TimeEvent::sortByTime(kept);
    std::vector<Alignment> out;
    std::size_t cursor = 0;
    for (const TimeEvent& e : kept) {
        Alignment a{e.name, e.time, std::nullopt, std::nullopt};
        if (!onsets.empty()) {
            while (cursor + 1 < onsets.size() && std::fabs(onsets[cursor + 1] - e.time) < std::fabs(onsets[cursor] - e.time)) ++cursor;
            a.nearestOnset = onsets[cursor];
            // Negative when the onset comes before the event: onsets 1 and 2 with an event at 1.5
            // keep 1, since a tie does not advance, and give −500.
            a.deltaMs = (onsets[cursor] - e.time) * 1000;
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::string SoundReview::Report::json() const {
    nlohmann::json out = nlohmann::json::object();
    out["from"] = from;
    out["to"] = to;
    out["samples"] = samples;
    out["sampleRate"] = sampleRate;
    // Values that were not measured are left out rather than written as null; the same holds for
    // peaks and nearest onsets.
    if (integratedLUFS) out["integratedLUFS"] = *integratedLUFS;
    if (truePeakDBTP) out["truePeakDBTP"] = *truePeakDBTP;
    out["clippedSamples"] = clippedSamples;
    nlohmann::json quiet = nlohmann::json::array();
    for (const Interval& i : silences) quiet.push_back({{"from", i.from}, {"to", i.to}});
    out["silences"] = quiet;
    nlohmann::json list = nlohmann::json::array();
    for (const Lane& lane : layers) {
        nlohmann::json l = {{"role", lane.role}, {"reference", lane.reference}, {"onsets", lane.onsets}};
        if (lane.peakDBFS) l["peakDBFS"] = *lane.peakDBFS;
        list.push_back(std::move(l));
    }
    out["layers"] = list;
    // Left out when no events were given; a given but empty list still writes an empty array.
    if (alignment) {
        nlohmann::json aligned = nlohmann::json::array();
        for (const Alignment& a : *alignment) {
            nlohmann::json entry = {{"event", a.event}, {"time", a.time}};
            if (a.nearestOnset) entry["nearestOnset"] = *a.nearestOnset;
            if (a.deltaMs) entry["deltaMs"] = *a.deltaMs;
            aligned.push_back(std::move(entry));
        }
        out["alignment"] = aligned;
    }
    out["warnings"] = warnings;
    return JSONWriter::write(out);
}

} // namespace velbo
