/*
 * Checks the chart path and the time range, builds the project's audio plan and its rendered
 * tracks, and passes them to the analysis for one JSON report. The chart path is checked before
 * the project is opened, so a bad path costs no rendering. The chart is written after the analysis
 * and the report text are complete, so a failure there leaves no chart file behind.
 */
#include "StudioListen.hpp"

#include "SoundChart.hpp"
#include "SoundReview.hpp"
#include "StudioSound.hpp"

#include "engine/base/AsciiCase.hpp"
#include "engine/base/OutputFile.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/story/TimelineAnnotations.hpp"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace velbo {

namespace fs = std::filesystem;

std::string StudioListen::run(const fs::path& directory, const std::optional<std::string>& entry, double from,
                              std::optional<double> to, bool events, const std::optional<fs::path>& output,
                              const std::optional<fs::path>& referenceRoot, bool synthesize, const std::atomic<bool>* cancel) {
    if (output) {
        if (asciiLowered(output->extension().string()) != ".png") throw RuzodiError("Expected a .png chart");
        struct stat st {};
        // lstat also finds a dangling link, so that name counts as taken too.
        if (::lstat(output->c_str(), &st) == 0) throw RuzodiError("Output already exists");
    }

    RuzodiProject project(directory, entry);
    double duration = project.duration();
    double end = to.value_or(duration);
    // Written as a negated condition so that NaN bounds fail as well. The small tolerance admits
    // an end rounded just past the duration, and until clamps it back for the analysis.
    if (!(from >= 0 && from < end && end <= duration + 0.00000001)) throw RuzodiError("Listen range is outside the project");
    double until = std::min(duration, end);

    AudioPlan plan = project.audioPlan(false, std::nullopt, std::nullopt, false, cancel);
    if (plan.empty() && !output) {
        SoundReview::Report empty;
        empty.from = from;
        empty.to = end;
        // An empty list tells a request for events with no result apart from no request.
        if (events) empty.alignment.emplace();
        return empty.json();
    }

    StudioSound::Primary lanes = StudioSound::primary(plan, duration, false, cancel);
    std::vector<std::string> warnings;
    auto sounds = lanes.tracks;
    auto references = StudioSound::referenceTracks(project, plan, referenceRoot, synthesize, warnings, cancel);
    sounds.insert(sounds.end(), references.begin(), references.end());

    std::optional<std::vector<TimeEvent>> cues;
    if (events) cues = TimelineAnnotations(project, plan).cues;

    SoundReview review = SoundReview::analyze(plan, sounds, from, until, cues, warnings, output.has_value(), cancel);
    std::string json = review.report.json();
    if (output) {
        std::vector<std::uint8_t> png = SoundChart::png(review);
        OutputFile::create(*output, png.data(), png.size());
    }
    return json;
}

} // namespace velbo
