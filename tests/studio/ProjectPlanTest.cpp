/*
 * Checks the values a preview derives from a project's numbers, without opening a project or
 * drawing a frame. Most tests take a valid set of inputs, change a field or two and pass it to
 * ProjectInfo::describe, which either refuses it or returns timelines, strip tiles and snap times.
 * Tracks are appended to that result afterwards, since they add snap times and story events of
 * their own. The visible strip is worked out from a described project and a viewport, while the
 * strip plan and the rail's names are tested on plain values.
 */
#include "studio/preview/ProjectInfo.hpp"
#include "studio/model/SceneRail.hpp"
#include "studio/preview/StripPlan.hpp"
#include "studio/model/VisibleStrip.hpp"

#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace velbo;
using Scene = RuzodiProject::Scene;

namespace {

// Makes inputs that describe accepts as long as duration, scenes and rate are valid, so a refusal
// can be traced to the field a test changed. Cues, subtitles and story are left at their defaults.
ProjectInfo::Inputs inputs(double duration, std::vector<Scene> scenes, double fps = 30) {
    ProjectInfo::Inputs in;
    in.title = "Film";
    in.directory = "/projects/demo";
    in.duration = duration;
    in.fps = fps;
    in.projectWidth = 1920;
    in.projectHeight = 1080;
    in.renderWidth = 1920;
    in.renderHeight = 1080;
    in.scenes = std::move(scenes);
    return in;
}

} // namespace

TEST(StripPlan, TilesFollowScenesAndRenderCoarseToFine) {
    // Scene b has no length and gets no tile. Scene a takes 1 s of 10, which is 4.8 of the 48
    // slots and comes to 5, and c has the remaining 43.
    StripPlan plan(10, {{"a", "A", 0, 1}, {"b", "B", 1, 0}, {"c", "C", 1, 9}}, 48);
    ASSERT_EQ(plan.tiles.size(), 48u);
    EXPECT_EQ(std::count_if(plan.tiles.begin(), plan.tiles.end(), [](auto& t) { return t.scene == 0; }), 5);
    EXPECT_EQ(std::count_if(plan.tiles.begin(), plan.tiles.end(), [](auto& t) { return t.scene == 2; }), 43);
    // The step halves on each pass: 0 and 32, then 16, then 8, 24 and 40, then the multiples of 4
    // between them. A strip that is half drawn therefore already covers the whole film.
    EXPECT_EQ(std::vector<int>(plan.order.begin(), plan.order.begin() + 7), (std::vector<int>{0, 32, 16, 8, 24, 40, 4}));
    std::vector<int> sorted = plan.order;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the order has to be 0 to 47 without gaps, so no tile is drawn twice or left out.
    for (int i = 0; i < 48; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i);

    struct Case {
        double duration;
        size_t tiles;
        std::vector<int> order;
    };
    // 0.3 / 0.1 is a hair below 3 in doubles, hence 0.31 for three slots.
    for (const Case& c : std::vector<Case>{{0.1, 1, {0}}, {0.2, 2, {0, 1}}, {0.31, 3, {0, 2, 1}}, {2, 20, {}}, {60, 48, {}}}) {
        // There is one tile for each tenth of a second until the budget is reached: 2 s gives 20,
        // and 60 s is held to 48. An empty order in a case means that it is not checked.
        StripPlan single(c.duration, {{"s", "S", 0, c.duration}}, 48);
        EXPECT_EQ(single.tiles.size(), c.tiles) << c.duration;
        if (!c.order.empty()) {
            EXPECT_EQ(single.order, c.order);
        }
    }
    StripPlan none(0, {{"s", "S", 0, 0}}, 48);
    EXPECT_TRUE(none.tiles.empty());
    EXPECT_TRUE(none.order.empty());
    // A scene keeps its span even when it has no tiles, so spans can still be looked up by scene
    // index.
    EXPECT_EQ(none.spans.size(), 1u);
    // Enormous durations keep to the budget.
    EXPECT_EQ(StripPlan(1e300, {}, 48).tiles.size(), 48u);
}

TEST(StripPlan, TileFrameStaysInsideItsScene) {
    FrameTimeline timeline{60, 600};
    StripPlan plan(10, {{"a", "A", 0, 3}, {"b", "B", 3, 7}}, 48);
    EXPECT_EQ(plan.frame({0, 2.999}, timeline), 179);
    EXPECT_EQ(plan.frame({0, 5.0}, timeline), 179);  // past its scene
    EXPECT_EQ(plan.frame({1, 0.5}, timeline), 180);  // before its scene
    EXPECT_EQ(plan.frame({1, 12.0}, timeline), 599); // past the last frame
}

TEST(VisibleStrip, CellsAboutOneThumbnailWideWithDetailsWhenZoomed) {
    // One 10 s scene with 10 tiles; 1000 points for 10 s gives tiles 100 points wide at
    // zoom 1, and 200 at zoom 2 over the first half.
    auto in = inputs(10, {{"a", "A", 0, 10}});
    ProjectInfo info = ProjectInfo::describe(in);
    // The planned tiles are replaced by ten, each at the middle of its second, to get round
    // numbers. Both lists must change together, because tilesByScene holds indices into
    // strip.tiles.
    info.tilesByScene = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    info.strip.tiles.clear();
    for (int i = 0; i < 10; ++i) info.strip.tiles.push_back({0, i + 0.5});

    VisibleStrip flat(info, {10, 2000, 1, 0}, 7); // tiles 200 points wide, thumbnails 67.56
    // A tile of 200 points has room for two whole thumbnails of 67.56, since 200 / 67.56 is 2.96,
    // so ten tiles give twenty cells of 100 points.
    ASSERT_EQ(flat.cells.size(), 20u);
    EXPECT_FALSE(flat.cells[0].detail.has_value());
    EXPECT_DOUBLE_EQ(flat.cells[1].origin, 100);
    // The second cell runs from 100 to 200 and gives up its last point as the gap.
    EXPECT_DOUBLE_EQ(flat.cells[1].right, 199);
    // At zoom 1 the tiles' own pictures are enough, and no extra frames are asked for.
    EXPECT_TRUE(flat.request.frames.empty());
    EXPECT_EQ(flat.request.revision, 7);

    VisibleStrip zoomed(info, {10, 1000, 2, 0}, 7); // the same tile width, zoomed in
    ASSERT_EQ(zoomed.cells.size(), 10u);           // five visible tiles, two cells each
    // Cell moments 0.25 s and 0.75 s of tile 0, whose own frame is 30.
    EXPECT_EQ(zoomed.cells[0].detail, 15);
    EXPECT_EQ(zoomed.cells[1].detail, 45);
    EXPECT_EQ(zoomed.request.frames.front(), 15);
    // The last visible cell stops at the window's edge.
    EXPECT_DOUBLE_EQ(zoomed.cells.back().right, 999);

    // Cells narrower than the one-point gap are left out.
    VisibleStrip tiny(info, {10, 5, 1, 0}, 0);
    // Ten tiles share 5 points, half a point each, which the gap would turn into a negative width.
    // An empty list passes as well.
    for (const auto& cell : tiny.cells) EXPECT_LT(cell.left, cell.right);
}

TEST(ProjectInfo, TitleFromTheFolderWhenUntitled) {
    struct Case {
        std::string title;
        std::string directory;
        std::optional<std::string> entry;
        std::string expected;
    };
    // A missing title and the placeholder one are treated alike. The entry file's folder goes
    // before the project's, and a slash at the end must not produce an empty name.
    for (const Case& c : std::vector<Case>{
             {"Untitled Ruzodi", "/work/demo", std::nullopt, "demo"},
             {"", "/work/demo/", std::nullopt, "demo"},
             {"Untitled Ruzodi", "/work/demo", "examples/intro/project.tsx", "intro"},
             {"My Film", "/work/demo", std::nullopt, "My Film"},
         }) {
        auto in = inputs(10, {{"a", "A", 0, 10}});
        in.title = c.title;
        in.directory = c.directory;
        in.entry = c.entry;
        EXPECT_EQ(ProjectInfo::describe(in).title, c.expected) << c.directory;
    }
}

TEST(ProjectInfo, TimelinesAtSixtyAndTheProjectsOwnRate) {
    struct Case {
        double duration, fps;
        std::int64_t timeline, source;
    };
    // Counts are rounded and kept at one or more: 10.008 s × 60 is 600.48 and gives 600, while
    // 0.004 s × 60 is 0.24 and is raised to 1.
    for (const Case& c : std::vector<Case>{{10.008, 30, 600, 300}, {0.004, 30, 1, 1}, {5, 24, 300, 120}, {0, 30, 1, 1}}) {
        auto info = ProjectInfo::describe(inputs(c.duration, {}, c.fps));
        EXPECT_EQ(info.timeline, (FrameTimeline{60, c.timeline})) << c.duration;
        EXPECT_EQ(info.source, (FrameTimeline{c.fps, c.source})) << c.duration;
    }
}

TEST(ProjectInfo, RefusesWhatTheTimelineCannotHold) {
    auto refused = [](ProjectInfo::Inputs in) {
        try {
            ProjectInfo::describe(in);
        } catch (const RuzodiError& error) {
            // A RuzodiError with another text counts as not refused, so a failure for some other
            // reason does not pass as this check.
            return error.description() == "Invalid preview dimensions, rate or scene times";
        }
        return false;
    };
    auto base = inputs(10, {{"a", "A", 0, 10}});
    EXPECT_FALSE(refused(base));
    auto late = base;
    // Half a millisecond past the end is accepted here and two milliseconds below are not.
    late.scenes = {{"a", "A", 0, 10.0005}};
    EXPECT_FALSE(refused(late));
    late.scenes = {{"a", "A", 0, 10.002}};
    EXPECT_TRUE(refused(late));
    auto fast = base;
    fast.fps = 1001;
    EXPECT_TRUE(refused(fast));
    // NaN compares false with everything, so a simple test for a rate that is too high would let
    // it through.
    fast.fps = std::nan("");
    EXPECT_TRUE(refused(fast));
    auto wide = base;
    wide.projectWidth = 16385;
    EXPECT_TRUE(refused(wide));
    // 1e12 is finite but still too long for the timeline, so a check for infinity alone would not
    // be enough.
    for (double duration : {std::numeric_limits<double>::infinity(), 1e12, -1.0}) {
        auto in = inputs(duration, {});
        EXPECT_TRUE(refused(in)) << duration;
    }
}

TEST(ProjectInfo, TilesBySceneAndSnapPoints) {
    auto in = inputs(10, {{"a", "A", 0, 1}, {"b", "B", 1, 0}, {"c", "C", 1, 9}});
    // Of these, "late" lies past the 10 s film and adds no snap time, and "swell" starts before 0
    // but still adds its end at 3.
    in.cues = {{"hit", 2, std::nullopt}, {"late", 12, std::nullopt}, {"swell", -1, 3}};
    in.subtitles = {{"line", 4, 5}};
    // The story takes cues and subtitles as arguments, so it has to be built after both are filled
    // in.
    in.story = StoryGraph(in.duration, in.scenes, in.cues, in.subtitles);
    auto info = ProjectInfo::describe(in);
    ASSERT_EQ(info.tilesByScene.size(), 3u);
    EXPECT_EQ(info.tilesByScene[0], (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(info.tilesByScene[1].empty());
    EXPECT_EQ(info.tilesByScene[2].size(), 43u);
    // Times that meet are listed once: 1 s ends a, is both ends of b and starts c.
    EXPECT_EQ(info.snapTimes, (std::vector<double>{0, 1, 2, 3, 4, 5, 10}));

    auto track = std::make_shared<StudioSound>(AudioLane::music, "a.wav", false, false,
                                               std::vector<AudioPlan::Clip>{{.lane = AudioLane::music, .url = "a.wav", .start = 6, .duration = 2},
                                                                            {.lane = AudioLane::music, .url = "b.wav", .start = 9, .duration = 4}});
    info.appendTracks({track});
    // The clips run from 6 to 8 and from 9 to 13. The new times are sorted in among the old ones,
    // and 13 is left out because the film ends at 10.
    EXPECT_EQ(info.snapTimes, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10}));
    EXPECT_EQ(info.sounds.size(), 1u);
    // The story's last chapter (two start at 1 s) gets the clips cut at the duration.
    std::vector<std::string> ids;
    for (const auto& event : info.story.chapters[2].events) ids.push_back(event.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"cue-0", "subtitle-0", "audio-0-0-2", "audio-0-1-2"}));
    // The second clip would end at 9 + 4 = 13 and is cut to the film's 10 s.
    EXPECT_EQ(info.story.chapters[2].events.back().end, 10);
}

TEST(ProjectInfo, ExportRangeInSourceFrames) {
    auto info = ProjectInfo::describe(inputs(10, {{"a", "A", 0, 10}}, 30));
    struct Case {
        ClosedRange selection;
        HalfOpenRange expected;
    };
    for (const Case& c : std::vector<Case>{
             {{0, 599}, {0, 300}},
             {{30, 89}, {15, 45}},
             {{31, 31}, {16, 16}}, // one frame between two source frames
             {{598, 599}, {299, 300}},
         }) {
        // The selection includes its last frame and the result does not. At 60 to 30 fps, 30 to 89
        // becomes 30 / 2 = 15 up to 90 / 2 = 45. Frame 31 alone starts at 15.5, rounded up to 16,
        // and ends at 32 / 2 = 16, so the range is empty.
        EXPECT_EQ(info.exportRange(c.selection), c.expected) << c.selection.lower << "..." << c.selection.upper;
    }
}

TEST(SceneRail, DisplayNameDropsTheLeadingOrdinal) {
    struct Case {
        std::string name, ordinal, expected;
    };
    // The ordinal goes when a separator follows it and some name is left, so "01 " and "01 -" stay
    // whole. A digit straight after a dash or a point means a number such as "01.5" and keeps it,
    // whereas a space before the digits, as in "01 1999", still separates.
    for (const Case& c : std::vector<Case>{
             {"01 开场", "01", "开场"},
             {"01、开场", "01", "开场"},
             {"01 - Intro", "01", "Intro"},
             {"01 2nd take", "01", "2nd take"},
             {"02 开场", "01", "02 开场"},
             {"01", "01", "01"},
             {"01 ", "01", "01 "},
             {"01 -", "01", "01 -"},
             {"01:开场", "01", "开场"},
             {"01 1999", "01", "1999"},
             {"01-2", "01", "01-2"},
             {"01.5 秒", "01", "01.5 秒"},
             {"01.三幕", "01", "01.三幕"}, // a numeric ideograph counts as a number
             {"012 Intro", "01", "012 Intro"},
             {"01Intro", "01", "01Intro"},
             {"Intro", "01", "Intro"},
             {"100 终章", "100", "终章"},
             {"1\u0301 Accent", "1", "1\u0301 Accent"}, // the ordinal's last character is another one here
         }) {
        EXPECT_EQ(SceneRail::displayName(c.name, c.ordinal), c.expected) << c.name;
    }
}
