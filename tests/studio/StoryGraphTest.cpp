/*
 * Checks the graph in memory: which chapter a time falls in, how cues, subtitle lines, sounds and
 * marks are filed under chapters, and how reading steps between nodes under a lens. Scenes become
 * chapters when a graph is constructed, and the events are laid over them then or later through
 * updateEvents. That call replaces the earlier events, so cues, lines and sounds must be passed
 * together each time. Events are compared through a reduced copy, one list per chapter, so an
 * event filed under the wrong chapter shows as a mismatch.
 */
#include "studio/model/StudioModel.hpp"
#include "studio/preview/StoryGraph.hpp"
#include "studio/preview/StoryReadingPath.hpp"
#include "studio/preview/StoryRow.hpp"

#include "engine/audio/GeneratedAudio.hpp"

#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velbo {
namespace {

using Scene = RuzodiProject::Scene;
using Kind = StoryGraph::Event::Kind;

// Each scene ends where the next one starts and the last ends at the duration, so there are no
// gaps. Times 0, 4, 4 with duration 10 give lengths 4, 0 and 6.
std::vector<Scene> starts(std::vector<double> times, double duration) {
    std::vector<Scene> scenes;
    for (size_t k = 0; k < times.size(); ++k) {
        double end = k + 1 < times.size() ? times[k + 1] : duration;
        scenes.push_back({"s" + std::to_string(k), "场景 " + std::to_string(k), times[k], end - times[k]});
    }
    return scenes;
}

AudioPlan::Clip clip(const std::string& file, double start, double duration, AudioLane lane = AudioLane::music) {
    return {.lane = lane, .url = "/media/" + file, .start = start, .duration = duration};
}

// The file name is made from the lane's label, which is why a master track without clips appears
// as "母带 · 母带.wav" in the expected titles.
std::shared_ptr<StudioSound> track(AudioLane lane, std::vector<AudioPlan::Clip> clips, bool reference = false) {
    return std::make_shared<StudioSound>(lane, "/media/" + std::string(StudioSound::label(lane)) + ".wav", reference,
                                         false, std::move(clips));
}

// Holds the parts of an event that the tables spell out; its kind is left out and checked
// separately for marks.
struct Seen {
    std::string id;
    double at;
    std::optional<double> end;
    std::string title;
    bool operator==(const Seen&) const = default;
};
// Lets gtest print readable events when two lists differ; an event without an end shows "-".
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.id << " [" << s.at << ", " << (s.end ? std::to_string(*s.end) : "-") << ") " << s.title;
}
std::vector<std::vector<Seen>> eventsOf(const StoryGraph& graph) {
    std::vector<std::vector<Seen>> out;
    for (const auto& chapter : graph.chapters) {
        out.emplace_back();
        for (const auto& e : chapter.events) out.back().push_back({e.id, e.at, e.end, e.title});
    }
    return out;
}

TEST(StoryGraph, PositionFindsTheChapterOfATime) {
    StoryGraph graph(30, starts({0, 10, 20}, 30), {}, {});
    struct Case {
        double time;
        int chapter;
    };
    // Times outside the project are clamped to the first or last chapter, and NaN falls to 0.
    // 9.99999995 already counts as chapter 1 because it is within the tolerance of its start,
    // while 9.9999 is not.
    for (auto [time, chapter] : std::vector<Case>{
             {9.9999, 0}, {9.99999995, 1}, {10, 1}, {25, 2}, {-3, 0}, {0, 0}, {1e9, 2}, {std::nan(""), 0}})
        EXPECT_EQ(graph.position(time), chapter) << time;
    // Without chapters the answer is still 0, so a caller has to check for an empty list before
    // using it as an index.
    EXPECT_EQ(StoryGraph().position(5), 0);

    // Among chapters sharing a start the last one wins.
    StoryGraph shared(10, starts({0, 4, 4}, 10), {}, {});
    EXPECT_EQ(shared.position(4), 2);
}

TEST(StoryGraph, ChaptersKeepTheSceneIndexAndRowsComeInTimeOrder) {
    // Scenes arrive out of order. Sorting by start puts y and z, both at 0, ahead of x at 20 and
    // keeps their given order, while each id remains the scene's index: 1, 2, 0.
    StoryGraph graph(30, {{"x", "后", 20, 10}, {"y", "前", 0, 10}, {"z", "同时", 0, 5}}, {}, {});
    std::vector<int> ids;
    for (const auto& c : graph.chapters) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 0}));
    // The node goes into the chapter's own list and not into graph.nodes, yet it still gets a row,
    // so rows are read from the chapters.
    graph.chapters[2].nodes.push_back({.id = "n1", .at = 21});

    std::vector<std::string> rows;
    for (const auto& row : StoryRow::sequence(graph)) rows.push_back(row.id());
    EXPECT_EQ(rows, (std::vector<std::string>{"chapter-1", "chapter-2", "chapter-0", "node-n1"}));
    EXPECT_TRUE(StoryRow::sequence(StoryGraph()).empty());
}

TEST(StoryGraph, CuesAndLinesJoinTheChapterOfTheirTime) {
    // Ids keep the position in the input, so dropped cues leave holes: "past", "early" and "nan"
    // vanish and "long" is still cue-4. A cue at exactly 30 belongs to the last chapter. "long"
    // runs from 8 to 25 and stays whole in chapter 0, unlike a sound, which is cut.
    std::vector<TimeEvent> cues{{"a", 5, std::nullopt}, {"past", 31, std::nullopt}, {"end", 30, 40}, {"early", -1, 2},
                                {"long", 8, 25}, {"nan", std::nan(""), std::nullopt}};
    std::vector<TimeEvent> lines{{"line", 5, 6}, {"next", 12, 13}};
    StoryGraph graph(30, starts({0, 10, 20}, 30), cues, lines);
    EXPECT_EQ(eventsOf(graph), (std::vector<std::vector<Seen>>{
                                   {{"cue-0", 5, std::nullopt, "a"}, {"subtitle-0", 5, 6, "line"}, {"cue-4", 8, 25, "long"}},
                                   {{"subtitle-1", 12, 13, "next"}},
                                   {{"cue-2", 30, 40, "end"}}}));
}

TEST(StoryGraph, SoundIsCutAtEveryChapterStart) {
    auto dir = std::make_unique<test::TempDir>();
    auto synthesised = std::make_shared<GeneratedAudio>(std::vector<std::vector<float>>{{0.5f}}, 48000, dir->path());
    // The clip carries generated audio, so its title reads "合成音效" instead of the file name
    // gen.caf.
    AudioPlan::Clip effect = clip("gen.caf", 18, 1, AudioLane::effects);
    effect.generated = synthesised;

    struct Case {
        std::string name;
        std::vector<std::shared_ptr<StudioSound>> tracks;
        std::vector<std::vector<Seen>> events;
    };
    // Ids read track, clip, chapter; a track without clips has no clip part. A clip from 4 to 14
    // becomes 4–10 in chapter 0 and 10–14 in chapter 1. One from -2 to 3 is trimmed to 0–3, one
    // from 25 to 35 to 25–30, and one starting at 31 is dropped.
    std::vector<Case> cases = {
        {"clip over two chapters",
         {track(AudioLane::music, {clip("a.wav", 4, 10)})},
         {{{"audio-0-0-0", 4, 10, "音乐 · a.wav"}}, {{"audio-0-0-1", 10, 14, "音乐 · a.wav"}}, {}}},
        {"before the start and past the end",
         {track(AudioLane::voice, {clip("in.wav", -2, 5), clip("out.wav", 25, 10), clip("after.wav", 31, 2)})},
         {{{"audio-0-0-0", 0, 3, "人声 · in.wav"}}, {}, {{"audio-0-1-2", 25, 30, "人声 · out.wav"}}}},
        {"a sound without clips spans every chapter",
         {track(AudioLane::master, {})},
         {{{"audio-0-0", 0, 10, "母带 · 母带.wav"}},
          {{"audio-0-1", 10, 20, "母带 · 母带.wav"}},
          {{"audio-0-2", 20, 30, "母带 · 母带.wav"}}}},
        {"reference and synthesised",
         {track(AudioLane::voice, {clip("r.wav", 21, 1)}, true), track(AudioLane::effects, {effect})},
         {{}, {{"audio-1-0-1", 18, 19, "音效 · 合成音效"}}, {{"audio-0-0-2", 21, 22, "参考 · 人声 · r.wav"}}}},
    };
    for (const Case& c : cases) {
        StoryGraph graph(30, starts({0, 10, 20}, 30), {}, {});
        graph.updateEvents({}, {}, c.tracks);
        EXPECT_EQ(eventsOf(graph), c.events) << c.name;
    }

    // Each call starts afresh; equal inputs, equal graphs; equal times keep cue, line, sound.
    std::vector<TimeEvent> cues{{"hit", 4, std::nullopt}};
    std::vector<TimeEvent> lines{{"say", 4, 5}};
    StoryGraph once(30, starts({0, 10, 20}, 30), cues, lines);
    StoryGraph before = once;
    once.updateEvents(cues, lines, {track(AudioLane::music, {clip("a.wav", 4, 1)})});
    EXPECT_NE(once, before);
    StoryGraph twice = once;
    // The track is a new object with the same contents, so equality must rest on values, not on
    // the shared pointer. Appending instead of replacing would double the events and fail here.
    twice.updateEvents(cues, lines, {track(AudioLane::music, {clip("a.wav", 4, 1)})});
    EXPECT_EQ(twice, once);
    std::vector<std::string> ids;
    for (const auto& e : once.chapters[0].events) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"cue-0", "subtitle-0", "audio-0-0-0"}));
}

TEST(StoryGraph, MarksBelongToTheChapterOfTheirFrame) {
    StudioModel model;
    StoryGraph::Chapter any{.id = 0};
    EXPECT_TRUE(model.storyMarks(any).empty()) << "no project";

    ProjectInfo info;
    info.duration = 30;
    // At 60 frames a second, 1800 frames fill the 30 s. Frame 600 is exactly 10 s and opens
    // chapter 1, while frame 599 (about 9.98 s) still belongs to chapter 0.
    info.timeline = {60, 1800};
    info.story = StoryGraph(30, starts({0, 10, 20}, 30), {}, {});
    model.info.set(info);
    model.mark(600, StudioMark::Kind::inspection, "起点");
    model.mark(599, StudioMark::Kind::problem, "前一帧");
    model.mark(900, StudioMark::Kind::bookmark, "中间");
    model.mark(610, StudioMark::Kind::bookmark, "稍后");

    auto first = model.storyMarks(info.story.chapters[0]);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].title, "前一帧");
    auto second = model.storyMarks(info.story.chapters[1]);
    std::vector<std::string> titles;
    for (const auto& e : second) {
        titles.push_back(e.title);
        EXPECT_EQ(e.kind, Kind::mark);
        EXPECT_EQ(e.id.size(), 5u + 36u);
        EXPECT_EQ(e.id.rfind("mark-", 0), 0u);
        EXPECT_FALSE(e.end);
    }
    // Marks come back by frame (600, 610, 900), although 900 was added before 610.
    EXPECT_EQ(titles, (std::vector<std::string>{"起点", "稍后", "中间"}));
    EXPECT_DOUBLE_EQ(second[0].at, 10);
}

TEST(StoryGraph, RelationLabelsAndNames) {
    std::vector<std::string> labels;
    for (auto relation : StoryGraph::allRelations) {
        labels.emplace_back(StoryGraph::label(relation));
        EXPECT_EQ(StoryGraph::relationNamed(StoryGraph::rawValue(relation)), relation);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"导致", "依赖", "回答", "推翻", "对照", "递进", "复用", "呼应", "反转", "汇合"}));
    for (auto lens : StoryGraph::allLenses) EXPECT_EQ(StoryGraph::lensNamed(StoryGraph::rawValue(lens)), lens);
    // Lookup is case-sensitive and takes raw names, so neither a capitalised lens nor a displayed
    // label is found.
    EXPECT_FALSE(StoryGraph::lensNamed("Emotion"));
    EXPECT_FALSE(StoryGraph::relationNamed("汇合"));
}

// Chapters at 0 and 10; nodes a (2, cause), b (5, emotion), c (12, cause), d (15, cause).
StoryGraph pathGraph() {
    StoryGraph graph(20, starts({0, 10}, 20), {}, {});
    auto add = [&](std::string id, double at, StoryGraph::Lens lens) {
        StoryGraph::Node n{.id = id, .at = at, .lenses = {lens}};
        // The index is taken before the push, while size() still equals the new node's position.
        // The node must also go into its chapter, since rows come from there.
        graph.indexByID[id] = static_cast<int>(graph.nodes.size());
        graph.nodes.push_back(n);
        graph.chapters[static_cast<size_t>(graph.position(at))].nodes.push_back(n);
    };
    add("a", 2, StoryGraph::Lens::cause);
    add("b", 5, StoryGraph::Lens::emotion);
    add("c", 12, StoryGraph::Lens::cause);
    add("d", 15, StoryGraph::Lens::cause);
    return graph;
}

TEST(StoryGraph, ReadingPathStepsThroughTheLensMatches) {
    StoryGraph graph = pathGraph();
    auto rows = StoryRow::sequence(graph); // chapter-0 a b chapter-1 c d
    auto rowOf = [&](const std::string& id) { return *std::ranges::find_if(rows, [&](auto& r) { return r.id() == id; }); };
    auto step = [&](std::optional<StoryGraph::Lens> lens, const std::string& current, bool next) {
        StoryReadingPath path(graph, rows, lens, rowOf(current), std::nullopt);
        auto node = path.adjacent(rowOf(current), next);
        return node ? node->id : std::string("none");
    };
    struct Case {
        std::optional<StoryGraph::Lens> lens;
        std::string current;
        bool next;
        std::string expected;
    };
    const auto cause = StoryGraph::Lens::cause;
    // Under cause the matches are a (2), c (12) and d (15). From a match the step goes to its
    // neighbour in that list; from b (5) or the header of chapter 1 (10) it goes by time, so next
    // is c and previous is a. Rhythm has no matches and yields no node.
    for (const Case& c : std::vector<Case>{{cause, "node-a", true, "c"},
                                           {cause, "node-d", true, "a"},   // wraps
                                           {cause, "node-a", false, "d"},  // wraps
                                           {cause, "node-b", true, "c"},   // outside the lens: by time
                                           {cause, "node-b", false, "a"},
                                           {cause, "chapter-1", true, "c"}, // a header: from its start
                                           {cause, "chapter-1", false, "a"},
                                           {cause, "chapter-0", false, "d"},
                                           {std::nullopt, "node-a", true, "b"},
                                           {StoryGraph::Lens::rhythm, "node-a", true, "none"}})
        EXPECT_EQ(step(c.lens, c.current, c.next), c.expected) << c.current << (c.next ? " next" : " previous");

    // Position counts from 0 among the matches a, c, d, so c is 1. This graph has no links, so
    // expanding c does not bring b back as a neighbour.
    StoryReadingPath onNode(graph, rows, cause, rowOf("node-c"), "node-c");
    EXPECT_EQ(onNode.matches.size(), 3u);
    EXPECT_EQ(onNode.position, 1);
    EXPECT_EQ(onNode.selectedID, "c");
    EXPECT_EQ(onNode.entries.size(), rows.size() - 1) << "b, off the lens, is left out";
    // The current node is not a match, so it has no position, and expanding a chapter selects no
    // node.
    StoryReadingPath offLens(graph, rows, cause, rowOf("node-b"), "chapter-0");
    EXPECT_FALSE(offLens.position);
    EXPECT_FALSE(offLens.selectedID);
}

} // namespace
} // namespace velbo
