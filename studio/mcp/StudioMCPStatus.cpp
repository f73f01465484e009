// What velbo_status reports beyond the common header: playback state, scenes, the story,
// cues, timed text and the sound tracks.
#include "StudioMCP.hpp"

#include "engine/audio/AudioLane.hpp"
#include "engine/base/Utf8.hpp"
#include "studio/model/StudioModel.hpp"

#include <algorithm>
#include <span>

namespace velbo {

namespace {

using json = nlohmann::json;

// The events an answer lists at most per kind: a script or a file may give millions, and
// the answer is one line an agent has to read.
constexpr std::size_t maxEvents = 10000;

// Cuts the list at maxEvents without a mark in the array itself; addStatus reports the cut among
// the warnings. The min keeps first() within a shorter list.
json events(const std::vector<TimeEvent>& list) {
    json all = json::array();
    for (const TimeEvent& event : std::span(list).first(std::min(list.size(), maxEvents))) {
        json item = {{"name", event.name}, {"start", event.time}};
        // An event without an end gets no end key rather than a null.
        if (event.end) item["end"] = *event.end;
        all.push_back(std::move(item));
    }
    return all;
}

// A clip with a peak is labelled by its lane instead of its file name; other clips show the last
// part of their path, not the directory.
json track(const StudioModel& model, const StudioSound& sound) {
    json clips = json::array();
    for (const AudioPlan::Clip& clip : sound.clips()) {
        // File names are bytes on Linux; the answer must be UTF-8.
        std::string file = clip.peak() ? "合成" + std::string(StudioSound::label(clip.lane))
                                       : Utf8::repairing(clip.url.filename().string());
        clips.push_back({{"file", std::move(file)},
                         {"start", clip.start},
                         {"duration", clip.duration},
                         {"offset", clip.offset}});
    }
    // The name is repaired for the same reason as the file names: nlohmann's dump throws on
    // invalid UTF-8 by default, so one bad name would cost the whole answer.
    return {{"role", rawValue(sound.lane())},
            {"name", Utf8::repairing(sound.name())},
            {"reference", sound.reference()},
            {"audible", model.audible(sound)},
            {"clips", std::move(clips)}};
}

} // namespace

// Optional values that are not set are left out, so a reader has to test for the key; nodes,
// threads and links are present even when empty.
json StudioMCP::storyStatus(const StoryGraph& story) {
    json object = {{"version", 2}};
    if (story.summary) object["summary"] = *story.summary;
    json nodes = json::array();
    for (const StoryGraph::Node& node : story.nodes) {
        json lenses = json::array();
        for (StoryGraph::Lens lens : node.lenses) lenses.push_back(StoryGraph::rawValue(lens));
        json item = {{"id", node.id},         {"at", node.at},       {"title", node.title}, {"before", node.before},
                     {"why", node.why},       {"after", node.after}, {"lenses", std::move(lenses)}};
        if (node.thread) item["thread"] = *node.thread;
        if (node.threadTitle) item["threadTitle"] = *node.threadTitle;
        // The guard keeps the lookup from indexing an empty list; without chapters a node has no
        // scene key.
        if (!story.chapters.empty())
            item["scene"] = story.chapters[static_cast<size_t>(story.position(node.at))].id;
        nodes.push_back(std::move(item));
    }
    object["nodes"] = std::move(nodes);
    json threads = json::array();
    for (const StoryGraph::Thread& thread : story.threads) threads.push_back({{"id", thread.id}, {"title", thread.title}});
    object["threads"] = std::move(threads);
    json links = json::array();
    for (const StoryGraph::Link& link : story.links)
        links.push_back({{"from", link.from},
                         {"to", link.to},
                         {"relation", StoryGraph::rawValue(link.relation)},
                         {"note", link.note}});
    object["links"] = std::move(links);
    return object;
}

// Assigns key by key into the caller's object, so entries already there under other keys stay. It
// does not suspend, so the values come from one state of the model.
void StudioMCP::addStatus(json& answer, const StudioModel& model, const ProjectInfo& info) {
    const double fps = info.timeline.fps;
    const ClosedRange area = model.area();
    // Seconds with an exclusive end: frames 0 to 89 at 30 fps read as 0 to 3.
    answer["workArea"] = {{"from", static_cast<double>(area.lower) / fps},
                          {"to", static_cast<double>(area.upper + 1) / fps}};
    // Taken from the studio timeline's frame count, not from info.duration, so it agrees with the
    // work area's grid.
    answer["duration"] = static_cast<double>(info.timeline.count) / fps;
    if (info.tempo)
        answer["tempo"] = {{"bpm", info.tempo->bpm}, {"offset", info.tempo->offset}, {"perBar", info.tempo->perBar}};
    // The source grid is given separately because velbo_check counts its frames on it.
    answer["sourceFPS"] = info.source.fps;
    answer["sourceFrames"] = info.source.count;
    answer["muted"] = model.muted();
    answer["playing"] = model.playing();
    answer["loop"] = model.loop();
    if (model.audioFailure()) answer["audioFailure"] = *model.audioFailure();
    answer["activeScene"] = model.active();
    if (model.actualFPS()) answer["submittedFPS"] = *model.actualFPS();
    // The index of the frame the view holds as shown, which is a separate source from the model's
    // own position; left out while there is none.
    if (const auto& shown = model.view->shown()) answer["displayedFrame"] = shown->index;
    json scenes = json::array();
    for (const RuzodiProject::Scene& scene : info.scenes)
        scenes.push_back({{"id", scene.id}, {"name", scene.name}, {"start", scene.start}, {"duration", scene.duration}});
    answer["scenes"] = std::move(scenes);
    answer["cues"] = events(info.cues);
    // A summary or a node is needed for the story to appear; the warning below does not depend on
    // either, so it can arrive without a story.
    if (info.story.summary || !info.story.nodes.empty()) answer["story"] = storyStatus(info.story);
    if (info.story.warning) answer["storyWarning"] = *info.story.warning;
    answer["subtitles"] = events(info.subtitles);
    if (!info.subtitles.empty()) answer["textTiming"] = rawValue(info.textTiming);
    // A copy, so the notes added below reach this answer but not the project's info.
    json warnings = info.warnings;
    // The pairs hold pointers, which spares copying the lists. The size tested is the full one:
    // 12000 cues add "cues: the first 10000 of 12000 are listed".
    for (auto [name, list] : {std::pair{"cues", &info.cues}, std::pair{"subtitles", &info.subtitles}})
        if (list->size() > maxEvents)
            warnings.push_back(std::string(name) + ": the first " + std::to_string(maxEvents) + " of " +
                               std::to_string(list->size()) + " are listed");
    answer["warnings"] = std::move(warnings);
    json tracks = json::array();
    for (const auto& sound : info.sounds) tracks.push_back(track(model, *sound));
    answer["tracks"] = std::move(tracks);
}

} // namespace velbo
