#pragma once

#include "engine/audio/AudioPlan.hpp"
#include "ClosedRange.hpp"
#include "FrameTimeline.hpp"
#include "StoryGraph.hpp"
#include "StripPlan.hpp"
#include "StudioSound.hpp"
#include "TimeEvent.hpp"

#include "engine/bindings/RuzodiProject.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// The Studio's description of one opened project: all the window, the timeline, the MCP
// tools and the export need without touching the script engine again. A plain value; its
// only shared members are the sound objects.
struct ProjectInfo {
    // What the preview session reads from the opened project and its renderer before it
    // describes it; the annotations and story come from the timeline's readers.
    struct Inputs {
        std::string title;
        std::filesystem::path directory;
        std::optional<std::string> entry;
        double duration = 0;
        double fps = 0;
        double projectWidth = 0;
        double projectHeight = 0;
        std::vector<RuzodiProject::Scene> scenes;
        int renderWidth = 0;
        int renderHeight = 0;
        std::vector<TimeEvent> cues;
        std::vector<TimeEvent> subtitles;
        TextTiming textTiming = TextTiming::captions;
        std::optional<RuzodiProject::Tempo> tempo;
        StoryGraph story;
    };

    std::string title;
    double duration = 0;
    FrameTimeline timeline;
    FrameTimeline source;
    std::vector<RuzodiProject::Scene> scenes;
    StoryGraph story;
    int width = 0;
    int height = 0;
    int nativeWidth = 0;
    int nativeHeight = 0;
    std::vector<std::shared_ptr<StudioSound>> sounds;
    std::shared_ptr<StudioSound> program;
    bool pendingReferences = false;
    std::vector<AudioLane> referenceScores;
    std::vector<std::string> warnings;
    AudioPlan plan = AudioPlan::silent();
    std::optional<SoundRevision> soundRevision;
    StripPlan strip;
    std::vector<TimeEvent> cues;
    std::optional<RuzodiProject::Tempo> tempo;
    std::vector<TimeEvent> subtitles;
    TextTiming textTiming = TextTiming::captions;
    std::vector<std::vector<int>> tilesByScene;
    std::vector<double> snapTimes;

    // The Studio's tile budget for the coarse filmstrip.
    static constexpr int stripTiles = 48;
    // The longest timeline the Studio describes, in frames (over 400 days at 60 fps).
    static constexpr std::int64_t maxFrames = 2147483647;

    // Validates and describes. Throws "Invalid preview dimensions, rate or scene times"
    // for a size outside 1...16384 pixels, a rate above 1000 or not a number, a scene
    // ending more than 0.001 s after the duration, and a duration that is not finite and
    // non-negative or whose frame count passes maxFrames.
    static ProjectInfo describe(const Inputs& inputs);

    // Adds resolved sound tracks: their clips' starts and ends join the snap points.
    void appendTracks(const std::vector<std::shared_ptr<StudioSound>>& tracks);
    // The source frames to export for a selection of timeline frames.
    HalfOpenRange exportRange(ClosedRange selection) const;
};

} // namespace velbo
