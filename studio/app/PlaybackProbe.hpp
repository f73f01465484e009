#pragma once

#include "engine/library/LibraryItem.hpp"
#include "studio/runtime/Task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWindow;

namespace velbo {

class StudioModel;

// The measuring side of `velbo studio … --measure`: drives the real window as a person
// would (waits for the project, places the playhead, optionally pre-renders the span,
// waits for the first frame, plays) and records when each newly presented frame reached
// the screen and where the sound was then. Runs on the main executor; every wait sleeps
// on the model's media clock, so the run loop keeps presenting frames meanwhile.
class PlaybackProbe {
public:
    // One measurement; absent optional members are left out of the line.
    struct Report {
        std::optional<std::string> path;
        int width = 0;
        int height = 0;
        int screenHz = 0;
        std::int64_t first = 0;
        std::int64_t expected = 0;
        std::int64_t presented = 0;
        std::int64_t missed = 0;
        bool reachedEnd = false;
        std::vector<std::string> warnings;
        double targetFPS = 0;
        double submittedFPS = 0;
        double seconds = 0;
        double maxGapMs = 0;
        double firstFrameMs = 0;
        double tracksReadyMs = 0;
        std::optional<double> startupMs;
        std::optional<double> steadyFPS;
        std::optional<double> steadyMaxGapMs;
        std::optional<double> p95GapMs;
        bool cached = false;
        std::int64_t cachedFrames = 0;
        std::optional<double> prepareSeconds;
        std::int64_t audioSamples = 0;
        std::optional<double> maxAudioSkewMs;
        std::vector<std::string> tracks;

        nlohmann::json encode() const;
    };

    // What the frame observer collects while playing over the span first ... last.
    struct Recording {
        std::int64_t first = 0;
        std::int64_t last = 0;
        double fps = 60;
        // The starting frame is on screen already: it counts as presented from the outset.
        std::set<std::int64_t> seen;
        // Media clock seconds; the first entry is the start of playback.
        std::vector<double> times;
        std::vector<double> skews;
        bool reachedEnd = false;
        std::int64_t cachedFrames = 0;

        Recording(std::int64_t first, std::int64_t last, double fps, bool cached);
        // One newly presented frame: counted once when inside the span; any frame at or
        // past the last one ends the span.
        void observe(std::int64_t index, double presentedAt, std::optional<double> audioTime, bool fromCache);
        // The playhead: once at or past the last frame's time the span has ended, whether
        // or not that frame reached the screen (a dropped last frame still ends the run).
        void follow(std::int64_t playhead);
    };

    // The frame-gap and skew statistics of a recording, into `report`: `expected` and
    // `seconds` must be set.
    static void summarize(const Recording& recording, Report& report);

    // The message of a first frame that never showed as asked, with what was shown.
    static std::string initialFrameError(const std::string& message, std::int64_t first, bool cached,
                                         const StudioModel& model);

    // How a run ends the process: a normal quit (status 0) or a failure exit (status 1).
    struct Ending {
        std::function<void(const std::string&)> out;
        std::function<void(const std::string&)> err;
        std::function<void()> quit;
        std::function<void()> fail;
        // Standard output and error; the application loop ends with status 0 or 1.
        static Ending process();
    };

    // Measures the open project (empty catalog) or each catalog project in turn, writes
    // one line per project and ends through `ending`.
    static Task<> run(StudioModel& model, std::int64_t frames, bool cached, std::vector<LibraryItem> catalog,
                      Ending ending);

    // One measurement of what the model opens or has open; a catalog entry (`path` set)
    // chooses its own start. Throws RuzodiError with the failure's text.
    static Task<Report> measure(StudioModel& model, std::int64_t frames, bool cached, std::optional<std::string> path);

    // Visible: shown, exposed and not minimised (the window system reports no occlusion).
    static bool visible(QWindow* window);
};

} // namespace velbo
