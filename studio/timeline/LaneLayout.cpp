/*
 * Packs the scenes greedily into rows, then stacks the other lanes below them by adding up
 * heights. A text lane without cues or subtitles takes no space and keeps an empty top, so the
 * lanes under it move up.
 */
#include "LaneLayout.hpp"

#include "studio/preview/ProjectInfo.hpp"

namespace velbo {

LaneLayout::LaneLayout(const ProjectInfo& info) {
    std::vector<double> ends;
    rows.reserve(info.scenes.size());
    for (const auto& scene : info.scenes) {
        std::size_t row = 0;
        while (row < ends.size() && !(ends[row] <= scene.start + 1e-9)) ++row;
        // No row is free, so a new one opens: scenes at 0–5, 3–8 and 5–9 s get rows 0, 1 and 0.
        if (row == ends.size()) ends.push_back(0);
        ends[row] = scene.start + scene.duration;
        rows.push_back(static_cast<int>(row));
    }
    double y = rowsTop + rowHeight * static_cast<double>(ends.size());
    if (!info.cues.empty()) {
        events = y;
        y += textLaneHeight;
    }
    if (!info.subtitles.empty()) {
        subtitles = y;
        y += textLaneHeight;
    }
    sounds = y;
    height = y + soundLaneHeight * static_cast<double>(info.sounds.size());
}

std::string_view LaneLayout::textLabel(TextTiming timing) {
    switch (timing) {
    case TextTiming::captions: return "字幕";
    case TextTiming::lyrics: return "歌词";
    case TextTiming::storyboard: return "分镜台词";
    case TextTiming::chapterScript: return "章节脚本";
    }
    return {};
}

} // namespace velbo
