#pragma once

#include "TextTiming.hpp"
#include "TimeEvent.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class RuzodiProject;
struct AudioPlan;

// One opened project's timeline cues and timed text lines: the script's cue points, the
// plan's sound effects, and what its optional shot, subtitle, lyric, storyboard and
// chapter files say. A file problem only leaves that file out; the script's own errors
// (cue points, spoken lines) reach the caller.
struct TimelineAnnotations {
    // One board of a storyboard file.
    struct Board {
        double start = 0;
        std::optional<double> dur;
        std::optional<double> key;
        std::optional<std::string> act;
        std::optional<std::string> card;
        std::optional<std::string> picture;
        // The text under "中文" in the board's lines.
        std::optional<std::string> chinese;
    };

    std::vector<TimeEvent> cues;
    std::vector<TimeEvent> lines;
    TextTiming timing = TextTiming::captions;

    TimelineAnnotations(RuzodiProject& project, const AudioPlan& plan);

    // A board start: seconds as a number, or "M:SS" text ("Expected seconds or M:SS").
    static double boardStart(std::string_view text);

private:
    // Boards as cues, and as lines when there are none yet; nothing unless the boards
    // start at 0 or later, strictly in order, the last before `duration`.
    void add(const std::vector<Board>& boards, double duration);
};

} // namespace velbo
