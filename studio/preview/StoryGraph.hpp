#pragma once

#include "StudioSound.hpp"
#include "TimeEvent.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// The story structure of a project. SEAM: the story work reads it from the project's
// story file or builds it from cues and lines; until then it holds what the Studio's
// model hands it, so the project description keeps its shape.
struct StoryGraph {
    struct Chapter {
        std::string id;
        std::string title;
        double start = 0;
        double end = 0;
        bool operator==(const Chapter&) const = default;
    };
    struct Node {
        std::string id;
        std::string title;
        double time = 0;
        bool operator==(const Node&) const = default;
    };

    std::vector<Chapter> chapters;
    std::vector<Node> nodes;
    std::optional<std::string> summary;
    std::optional<std::string> warning;
    // The events last given to updateEvents.
    std::vector<TimeEvent> cues;
    std::vector<TimeEvent> subtitles;
    size_t soundTracks = 0;

    void updateEvents(const std::vector<TimeEvent>& newCues, const std::vector<TimeEvent>& newSubtitles,
                      const std::vector<std::shared_ptr<StudioSound>>& tracks) {
        cues = newCues;
        subtitles = newSubtitles;
        soundTracks = tracks.size();
    }

    bool operator==(const StoryGraph&) const = default;
};

} // namespace velbo
