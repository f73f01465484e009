/*
 * Turns the marks whose time falls in a given chapter into story events ordered by time.
 */
#include "StudioModel.hpp"

#include <algorithm>

namespace velbo {

std::vector<StoryGraph::Event> StudioModel::storyMarks(const StoryGraph::Chapter& chapter) const {
    if (!info()) return {};
    const StoryGraph& story = info()->story;
    std::vector<StoryGraph::Event> events;
    if (story.chapters.empty()) return events;
    for (const StudioMark& mark : marks()) {
        double at = static_cast<double>(mark.frame) / info()->timeline.fps;
        // The chapter list is known not to be empty here, so the position can be used as an index.
        if (story.chapters[static_cast<std::size_t>(story.position(at))].id != chapter.id) continue;
        std::string uuid = mark.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        events.push_back({"mark-" + uuid, at, std::nullopt, mark.title, StoryGraph::Event::Kind::mark});
    }
    // Stable, so marks at the same time keep their order.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return events;
}

} // namespace velbo
