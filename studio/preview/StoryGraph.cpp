/*
 * Turns a project's scenes into chapters sorted by start and files timed cues, subtitles and sound
 * segments under the chapter they fall in. load builds that base first and then lays the decoded
 * story document over it, so a document that fails still leaves usable chapters and a warning.
 * Placing by time goes through position, a binary search that needs the chapters to stay sorted by
 * start. updateEvents can be run again once sound tracks are known; it replaces the events and
 * leaves nodes and links alone.
 */
#include "StoryGraph.hpp"

#include "StoryFile.hpp"

#include "engine/base/JSONWriter.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Utf8.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// Entry k names the enumerator with value k. Both lookup directions go by position, so this table
// and Lens must be reordered or extended together.
constexpr std::array<std::string_view, 8> lensNames{"cognition", "thesis",  "cause",      "expectation",
                                                    "emotion",   "object",  "expression", "rhythm"};
constexpr std::array<std::string_view, 10> relationNames{"cause",    "depend", "answer", "refute",  "contrast",
                                                         "escalate", "reuse",  "echo",   "reverse", "converge"};
// Runs parallel to relationNames and Relation: the same index must mean the same relation in each.
constexpr std::array<std::string_view, 10> relationLabels{"导致", "依赖", "回答", "推翻", "对照",
                                                          "递进", "复用", "呼应", "反转", "汇合"};

// The index of the matching name is cast straight to the enumerator, which works because the enums
// count up from 0 without gaps. An unknown name gives nothing, so the caller decides whether that
// is an error.
template <class E, std::size_t N>
std::optional<E> named(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t k = 0; k < N; ++k)
        if (names[k] == raw) return static_cast<E>(k);
    return std::nullopt;
}

// The name a sound's clip goes by in the event list: its file, or 合成 and its lane.
std::string clipName(const AudioPlan::Clip& clip) {
    if (clip.peak()) return "合成" + std::string(StudioSound::label(clip.lane));
    return clip.url.filename().string();
}

} // namespace

std::string_view StoryGraph::rawValue(Lens lens) { return lensNames[static_cast<std::size_t>(lens)]; }
std::string_view StoryGraph::rawValue(Relation relation) { return relationNames[static_cast<std::size_t>(relation)]; }
std::string_view StoryGraph::label(Relation relation) { return relationLabels[static_cast<std::size_t>(relation)]; }
std::optional<StoryGraph::Lens> StoryGraph::lensNamed(std::string_view raw) { return named<Lens>(lensNames, raw); }
std::optional<StoryGraph::Relation> StoryGraph::relationNamed(std::string_view raw) {
    return named<Relation>(relationNames, raw);
}

std::string StoryGraph::Link::encoded() const {
    return JSONWriter::write(nlohmann::json{{"from", from}, {"to", to}, {"relation", std::string(rawValue(relation))}, {"note", note}});
}

StoryGraph::StoryGraph(double seconds, const std::vector<RuzodiProject::Scene>& scenes,
                       const std::vector<TimeEvent>& cues, const std::vector<TimeEvent>& subtitles)
    : duration(seconds) {
    chapters.reserve(scenes.size());
    // The id is taken before the sort, so it need not equal the chapter's index afterwards: scenes
    // starting at 5 and 0 become chapters with ids 1 and 0.
    for (std::size_t i = 0; i < scenes.size(); ++i)
        chapters.push_back({static_cast<int>(i), scenes[i].name, scenes[i].start, scenes[i].duration, {}, {}});
    std::stable_sort(chapters.begin(), chapters.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    // Must follow the sort, because filing an event searches the chapters by start.
    updateEvents(cues, subtitles, {});
}

StoryGraph StoryGraph::load(const std::filesystem::path& directory, const std::optional<std::string>& entry,
                            double duration, const std::vector<RuzodiProject::Scene>& scenes,
                            const std::vector<TimeEvent>& cues, const std::vector<TimeEvent>& subtitles) {
    // Built before the file is touched, so each early return below hands back complete chapters
    // and events.
    StoryGraph graph(duration, scenes, cues, subtitles);
    std::optional<StoryFile::Document> document;
    std::vector<Node> valid;
    try {
        document = StoryFile::read(directory, entry);
        if (!document) return graph;
        // The checked nodes go to a local first: a broken rule throws before the graph has taken
        // anything from the document, so no half-loaded story can appear.
        valid = document->validatedNodes(duration);
    } catch (const StoryFile::Undecodable&) {
        graph.warning = "story.json 未载入 · 请检查 JSON 格式和节点字段";
        return graph;
    } catch (const RuzodiError& error) {
        graph.warning = "story.json 未载入 · " + error.description();
        return graph;
    } catch (const std::exception&) {
        graph.warning = "story.json 未载入 · 请检查 JSON 格式和节点字段";
        return graph;
    }
    graph.nodes = std::move(valid);
    graph.threads = document->threads.value_or(std::vector<Thread>{});
    graph.links = std::move(document->links);
    for (const Link& link : graph.links) {
        // Each link is stored under both of its ends, in document order, so a node's neighbours
        // are found without scanning the whole list.
        graph.outgoingByID[link.from].push_back(link);
        graph.incomingByID[link.to].push_back(link);
    }
    if (document->summary) {
        std::string_view trimmed = Utf8::trimmed(*document->summary);
        // A summary that trims to nothing stays absent instead of becoming an empty string.
        if (!trimmed.empty()) graph.summary = std::string(trimmed);
    }
    // Without chapters position answers 0, which would index an empty vector, so that case fills
    // in the id index alone.
    if (!graph.chapters.empty()) {
        for (std::size_t k = 0; k < graph.nodes.size(); ++k) {
            graph.indexByID[graph.nodes[k].id] = static_cast<int>(k);
            // The nodes arrive in time order, so appending copies keeps each chapter's own list in
            // time order too.
            graph.chapters[static_cast<std::size_t>(graph.position(graph.nodes[k].at))].nodes.push_back(graph.nodes[k]);
        }
    } else {
        for (std::size_t k = 0; k < graph.nodes.size(); ++k) graph.indexByID[graph.nodes[k].id] = static_cast<int>(k);
    }
    return graph;
}

int StoryGraph::position(double seconds) const {
    double limit = seconds + 1e-7;
    // Counts the starts at most t + 1e-7, so a time that is not a number counts none.
    auto past = std::partition_point(chapters.begin(), chapters.end(), [&](const Chapter& chapter) { return chapter.start <= limit; });
    // With starts 0, 5 and 10, a time of 7 counts two starts and gives index 1. A time before the
    // first start counts none and falls to chapter 0.
    auto n = static_cast<int>(past - chapters.begin());
    return n == 0 ? 0 : n - 1;
}

const StoryGraph::Node* StoryGraph::node(std::string_view id) const {
    auto found = indexByID.find(std::string(id));
    // The pointer leads into this graph's own nodes, so it lasts no longer than that vector stays
    // unchanged. An unknown id gives null.
    return found == indexByID.end() ? nullptr : &nodes[static_cast<std::size_t>(found->second)];
}

void StoryGraph::updateEvents(const std::vector<TimeEvent>& cues, const std::vector<TimeEvent>& subtitles,
                              const std::vector<std::shared_ptr<StudioSound>>& tracks) {
    if (chapters.empty()) return;
    for (Chapter& chapter : chapters) chapter.events.clear();
    auto addTimed = [&](const std::vector<TimeEvent>& list, std::string_view stem, Event::Kind kind) {
        for (std::size_t j = 0; j < list.size(); ++j) {
            const TimeEvent& entry = list[j];
            // Written as a negated range test so that a NaN time is dropped as well. A time equal
            // to the duration is kept.
            if (!(entry.time >= 0 && entry.time <= duration)) continue;
            // The number in the id is the position in the full input list, so dropped entries
            // leave gaps and the remaining ids do not shift.
            chapters[static_cast<std::size_t>(position(entry.time))].events.push_back(
                {std::string(stem) + "-" + std::to_string(j), entry.time, entry.end, entry.name, kind});
        }
    };
    addTimed(cues, "cue", Event::Kind::cue);
    addTimed(subtitles, "subtitle", Event::Kind::subtitle);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const StudioSound& track = *tracks[t];
        std::string prefix = track.reference() ? "参考 · " : "";
        prefix += StudioSound::label(track.lane());
        prefix += " · ";
        std::string stem = "audio-" + std::to_string(t);
        // A track without clips is shown as one sound over the whole project.
        if (track.clips().empty()) addSound(stem, prefix + track.name(), 0, duration);
        for (std::size_t k = 0; k < track.clips().size(); ++k) {
            const AudioPlan::Clip& clip = track.clips()[k];
            double start = clip.start >= 0 ? clip.start : 0; // NaN fails the test too
            // The end is counted from the unclamped start: a clip at -1 lasting 3 seconds is shown
            // from 0 to 2, not from 0 to 3.
            double end = std::min(clip.start + clip.duration, duration);
            if (start < end) addSound(stem + "-" + std::to_string(k), prefix + clipName(clip), start, end);
        }
    }
    // Being stable, the sort keeps the insertion order at equal times: cues, then subtitles, then
    // sounds.
    for (Chapter& chapter : chapters)
        std::stable_sort(chapter.events.begin(), chapter.events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
}

void StoryGraph::addSound(const std::string& stem, const std::string& title, double start, double end) {
    if (!(start < end) || chapters.empty()) return;
    // With starts 0, 5 and 10, a sound over [3, 7) gives 3 to 5 in the first chapter and 5 to 7 in
    // the second, then stops at the third.
    for (auto i = static_cast<std::size_t>(position(start)); i < chapters.size(); ++i) {
        double from = std::max(chapters[i].start, start);
        if (end <= from) break;
        // The last chapter has no successor to cut the sound, so it takes everything up to the
        // end, whatever its own duration says.
        double to = i + 1 < chapters.size() ? std::min(chapters[i + 1].start, end) : end;
        // Chapters sharing a start leave the earlier one a stretch of zero length, which gets no
        // event.
        if (from < to) chapters[i].events.push_back({stem + "-" + std::to_string(i), from, to, title, Event::Kind::audio});
    }
}

} // namespace velbo
