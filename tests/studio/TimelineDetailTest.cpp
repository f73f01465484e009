/*
 * Checks what the timeline says and selects for a point in it. The fixture builds a project and
 * the lane layout that follows from it; each case then hands a point to a timeline window, which
 * turns x into a time and uses the layout to turn y into a lane. One query returns the text to
 * show there, the other the range of frames a double click selects. The two differ on purpose in
 * places, such as overlapping clips, the strip and points outside the timeline, so their cases are
 * best read side by side.
 */
#include "studio/timeline/LaneLayout.hpp"
#include "studio/timeline/TimelineWindow.hpp"
#include "support/TimelineProject.hpp"

#include "engine/audio/GeneratedAudio.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>


using namespace velbo;
using Kind = StudioMark::Kind;

namespace {

// A ten-second timeline seen whole across 800 points (80 points a second), with scenes
// on three rows, cues, timed text and three sounds.
struct TimelineDetail : testing::Test {
    // Declared first and so destroyed last: the folder object outlives the generated audio, held
    // through info, that was given its path.
    test::TempDir dir;
    ProjectInfo info = test::timelineInfo(600);
    LaneLayout layout;
    const TimelineWindow whole{10, 800, 1, 0};
    std::vector<StudioMark> marks;

    void SetUp() override {
        // A scene gives its start and length, while the cues and timed text below give a start and
        // an end. The fourth scene, at 1.0 to 1.5 s, lands on the third row although the second
        // scene leaves that time free on its own row; the row cases depend on this list order.
        info.scenes = {{"a", "开场", 0, 4}, {"b", "中段", 2, 4}, {"c", "结尾", 5, 3}, {"d", "插曲", 1, 0.5}};
        info.cues = {{"鼓点", 3, std::nullopt}, {"副歌", 4, 6.0}};
        info.subtitles = {{"你好", 1, 2.5}, {"无尾", 7, std::nullopt}};
        auto synthesised = test::clipOf("/tmp/x.caf", AudioLane::music, 8, 1);
        synthesised.generated =
            std::make_shared<GeneratedAudio>(std::vector<std::vector<float>>{{0.5f, -0.25f}}, 48000, dir.path());
        // The last number of a clip is its gain: 0.5 reads as -6.0 dB, 2 as +6.0 dB and 0 as
        // silence. The clip at 9.5 s runs past the end of the project, and the one at 10 s starts
        // exactly there.
        info.sounds = {
            test::soundOf(AudioLane::music,
                          {test::clipOf("/sounds/tone.wav", AudioLane::music, 1, 2, 0.5),
                           test::clipOf("/sounds/drum.wav", AudioLane::music, 2, 2, 0)}),
            test::soundOf(AudioLane::music,
                          {synthesised, test::clipOf("/sounds/tail.wav", AudioLane::music, 9.5, 2, 2),
                           test::clipOf("/sounds/end.wav", AudioLane::music, 10, 1)},
                          true),
            test::soundOf(AudioLane::voice, {}, false, "/sounds/narration.wav"),
        };
        // The layout is computed from info as it stands now, so this must follow all the changes
        // above.
        layout = LaneLayout(info);
    }
    // The y of a sound lane, a little below its top.
    double soundY(int index) const { return layout.sounds + 34 * index + 5; }
};

} // namespace

// A mark within six points of the pointer is named with its own time, not the pointer's. At x =
// 161.5, frame 120 lies at 160 and frame 122 at about 162.7, so B wins and the text reads 2.03.
// With none in reach the frame is named: 167 / 80 is 2.0875 s, or frame 125. Times outside the
// project are clamped, and the end gives the last frame, 599.
TEST_F(TimelineDetail, RulerNamesTheNearestMarkOrTheFrame) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, const char*>> marks;
        TimelineWindow window;
        double x;
        const char* text;
    };
    // At zoom 4 the 800 points span 2.5 s, or 320 points a second, so time 0 in the first window
    // and the end in the second both fall at x = 400.
    const TimelineWindow before{10, 800, 4, -1.25}, after{10, 800, 4, 8.75};
    const Case cases[] = {
        {"nearer in time wins", {{120, "A"}, {122, "B"}}, whole, 161.5, "00:02.03  ·  B"},
        {"nearer the other way", {{120, "A"}, {122, "B"}}, whole, 160.5, "00:02.00  ·  A"},
        {"a tie goes to the earlier in the list", {{120, "first"}, {120, "second"}}, whole, 161, "00:02.00  ·  first"},
        {"six points away still counts", {{120, "A"}}, whole, 166, "00:02.00  ·  A"},
        {"seven points away names the frame", {{120, "A"}}, whole, 167, "00:02.09  ·  F 125"},
        {"no marks", {}, whole, 400, "00:05.00  ·  F 300"},
        {"before the start", {}, before, 0, "00:00.00  ·  F 0"},
        {"past the end", {}, after, 800, "00:10.00  ·  F 599"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        marks.clear();
        for (const auto& [frame, title] : c.marks) marks.push_back({QUuid::createUuid(), frame, Kind::bookmark, title});
        EXPECT_EQ(c.window.detail({c.x, 10}, info, layout, marks), c.text);
    }
}

TEST_F(TimelineDetail, LanesNameWhatLiesUnderThePointer) {
    struct Case {
        const char* name;
        double x, y;
        const char* text;
    };
    const double cues = *layout.events + 5, text = *layout.subtitles + 5;
    const Case cases[] = {
        {"one clip", 120, soundY(0), "00:01.50  ·  tone.wav · 00:01.00–00:03.00 · -6.0 dB"},
        {"a silent clip", 280, soundY(0), "00:03.50  ·  drum.wav · 00:02.00–00:04.00 · 静音"},
        {"two clips: the first's span and level", 160, soundY(0),
         "00:02.00  ·  tone.wav + drum.wav · 00:01.00–00:03.00 · -6.0 dB"},
        {"no clip under the pointer", 400, soundY(0), "00:05.00  ·  音乐"},
        {"reference without an active clip", 160, soundY(1), "00:02.00  ·  参考 · 音乐"},
        {"reference synthesised clip", 680, soundY(1), "00:08.50  ·  参考 · 合成音乐 · 00:08.00–00:09.00 · +0.0 dB"},
        {"span ends with the timeline", 780, soundY(1), "00:09.75  ·  参考 · tail.wav · 00:09.50–00:10.00 · +6.0 dB"},
        {"a sound without clips", 160, soundY(2), "00:02.00  ·  narration.wav"},
        {"past the last sound", 160, soundY(3), "00:02.00"},
        {"timed text", 160, text, "00:02.00  ·  你好"},
        {"timed text without an end", 560, text, "00:07.00"},
        {"a cue within reach", 245, cues, "00:03.06  ·  鼓点"},
        {"a cue out of reach", 247, cues, "00:03.09"},
        {"a lasting cue", 400, cues, "00:05.00  ·  副歌"},
        {"a cue's own time within reach", 320, cues, "00:04.00  ·  副歌"},
        {"scene row 0", 240, 75, "00:03.00  ·  开场"},
        {"scene row 1", 240, 95, "00:03.00  ·  中段"},
        {"scene row 2", 100, 119, "00:01.25  ·  插曲"},
        {"no scene there on row 1", 560, 95, "00:07.00"},
        {"the strip takes any row, the last scene first", 240, 50, "00:03.00  ·  中段"},
    };
    for (const auto& c : cases) EXPECT_EQ(whole.detail({c.x, c.y}, info, layout, marks), c.text) << c.name;
}

// Ranges include both ends, so the last frame is one before the end time: 1.0 to 1.5 s at 60 fps
// gives 60 to 89. Among overlapping clips the last in the list is taken, here drum.wav at 2 to 4
// s. A point outside the project selects nothing instead of being clamped, and an item without an
// end has no range to select.
TEST_F(TimelineDetail, DoubleClickSelectsTheFramesOfWhatLiesThere) {
    struct Case {
        const char* name;
        TimelineWindow window;
        double x, y;
        std::optional<ClosedRange> frames;
    };
    const double cues = *layout.events + 5, text = *layout.subtitles + 5;
    const TimelineWindow before{10, 800, 4, -1.25}, after{10, 800, 4, 8.75};
    const Case cases[] = {
        {"a scene at 1.0–1.5 s", whole, 100, 119, ClosedRange{60, 89}},
        {"the scene on the row", whole, 240, 95, ClosedRange{120, 359}},
        {"a clip", whole, 120, soundY(0), ClosedRange{60, 179}},
        {"overlapping clips: the last", whole, 200, soundY(0), ClosedRange{120, 239}},
        {"a clip past the end is cut there", whole, 780, soundY(1), ClosedRange{570, 599}},
        {"a clip starting at the end", whole, 800, soundY(1), std::nullopt},
        {"no clip", whole, 400, soundY(0), std::nullopt},
        {"past the last sound", whole, 160, soundY(3), std::nullopt},
        {"a timed-text line", whole, 160, text, ClosedRange{60, 149}},
        {"a line without an end", whole, 560, text, std::nullopt},
        {"a lasting cue", whole, 400, cues, ClosedRange{240, 359}},
        {"a cue without an end", whole, 240, cues, std::nullopt},
        {"the ruler", whole, 160, 10, std::nullopt},
        {"the strip", whole, 160, 50, std::nullopt},
        {"left of time 0", before, 100, 75, std::nullopt},
        {"time 0 at the view's middle", before, 400, 75, ClosedRange{0, 239}},
        {"right of the end", after, 500, 75, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.window.selection({c.x, c.y}, info, layout), c.frames) << c.name;
}
