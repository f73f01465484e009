#pragma once

#include "studio/preview/TimeEvent.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace velbo {

struct ProjectInfo;

// Where the timeline's lanes start, from the top: the ruler with the marks, the
// thumbnail strip, the scene rows, the cue lane and the timed-text lane when the project
// has them, then one lane per sound. Points throughout.
struct LaneLayout {
    static constexpr double rulerBottom = 27; // the ruler and marks lie above
    static constexpr double rowsTop = 70;     // the thumbnail strip ends, scene rows begin
    static constexpr double rowHeight = 22;
    static constexpr double textLaneHeight = 21; // the cue lane, the timed-text lane
    static constexpr double soundLaneHeight = 34;
    // The lane column: the height of the design kit's small controls.
    static constexpr double iconWidth = 28;

    std::vector<int> rows;              // the scene row of each scene, in scene order
    std::optional<double> events;       // the cue lane's top
    std::optional<double> subtitles;    // the timed-text lane's top
    double sounds = rowsTop;            // the first sound lane's top
    double height = rowsTop;

    LaneLayout() = default;
    // Scenes take the first row free by their start (1e-9 s of overlap allowed), in
    // scene order.
    explicit LaneLayout(const ProjectInfo& info);

    // The timed-text lane's label: 字幕, 歌词, 分镜台词 or 章节脚本.
    static std::string_view textLabel(TextTiming timing);

    bool operator==(const LaneLayout&) const = default;
};

} // namespace velbo
