#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// `velbo bench`: whether the Studio could show a project's preview frames at its 60
// frames per second. Opens and prepares the project as the Studio does, checks that its
// sound can be played and mixed, renders a probe frame at every scene and cue boundary
// when asked, times runs of consecutive frames drawn live or decoded from a preview clip,
// and reports it all as one JSON object. Synchronous on the calling thread; no Qt
// application, no window.
struct StudioBenchmark {
    struct Options {
        std::filesystem::path directory;
        std::optional<std::string> entry;
        std::int64_t width = 3840; // the preview width setting (PreviewFormat)
        std::int64_t frames = 60;  // frames per timed run
        std::optional<double> at;  // the one run's start, seconds
        bool probeScenes = false;
        bool cached = false;
        std::optional<std::filesystem::path> referenceRoot;
        bool synthesize = true;
        bool full = false;
    };
    struct Outcome {
        std::string json;
        bool ok = false;
    };

    // Throws what opening and preparing the project throws, "Start is outside the
    // project", and the preview clip's errors; frame and sound failures are reported in
    // the JSON and make `ok` false.
    static Outcome run(const Options& options);

    // The summary of the timed frames, in milliseconds.
    struct Statistics {
        double avgMs = 0;
        double p95Ms = 0;
        double maxMs = 0;
        std::int64_t onTime = 0; // frames within one 60 fps frame
    };
    // None without samples.
    static std::optional<Statistics> statistics(std::vector<double> samples);
    // Where the 95th percentile sits among `count` sorted samples.
    static std::size_t p95Index(std::size_t count);
};

} // namespace velbo
