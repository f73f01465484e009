/*
 * Checks that a LaneLayout built from a ProjectInfo puts overlapping scenes on separate rows and
 * stacks the cue, text and sound lanes beneath them. Each table case fills a fresh project,
 * constructs the layout once and compares the row numbers, lane tops and total height.
 */
#include "studio/timeline/LaneLayout.hpp"
#include "support/TimelineProject.hpp"

#include <gtest/gtest.h>

using namespace velbo;

TEST(LaneLayout, StacksSceneRowsTextLanesAndSounds) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> scenes; // start, end
        bool cues, subtitles;
        int sounds;
        std::vector<int> rows;
        std::optional<double> events, text;
        double soundsTop, height;
    };
    // The expected figures start at 70 and add 22 per scene row, 21 for a cue or text lane and 34
    // per sound. The first case gives 70 + 2 × 22 = 114 for events, 135 for sounds and 135 + 2 ×
    // 34 = 203 in height. Its third scene returns to row 0 because it starts at 5, after the first
    // ended at 4.
    const Case cases[] = {
        {"overlapping scenes", {{0, 4}, {2, 6}, {5, 8}}, true, false, 2, {0, 1, 0}, 114, std::nullopt, 135, 203},
        {"nothing", {}, false, false, 0, {}, std::nullopt, std::nullopt, 70, 70},
        {"back to back", {{0, 5}, {5, 8}}, false, false, 0, {0, 0}, std::nullopt, std::nullopt, 92, 92},
        {"within the allowance", {{0, 5}, {5 - 1e-10, 8}}, false, false, 0, {0, 0}, std::nullopt, std::nullopt, 92, 92},
        {"past the allowance", {{0, 5}, {5 - 1e-6, 8}}, false, false, 0, {0, 1}, std::nullopt, std::nullopt, 114, 114},
        {"list order, not time order", {{5, 8}, {0, 4}, {3, 6}, {8, 9}}, false, false, 1, {0, 1, 2, 0}, std::nullopt,
         std::nullopt, 136, 170},
        {"text without cues", {{0, 1}}, false, true, 1, {0}, std::nullopt, 92, 113, 147},
        {"cues and text", {{0, 1}}, true, true, 4, {0}, 92, 113, 134, 270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectInfo info = test::timelineInfo(600);
        for (const auto& [start, end] : c.scenes) info.scenes.push_back({"s", "场景", start, end - start});
        if (c.cues) info.cues.push_back({"鼓点", 1, std::nullopt});
        if (c.subtitles) info.subtitles.push_back({"你好", 1, 2});
        for (int i = 0; i < c.sounds; ++i) info.sounds.push_back(test::soundOf(AudioLane::music, {}));
        LaneLayout layout(info);
        EXPECT_EQ(layout.rows, c.rows);
        EXPECT_EQ(layout.events, c.events);
        EXPECT_EQ(layout.subtitles, c.text);
        EXPECT_EQ(layout.sounds, c.soundsTop);
        EXPECT_EQ(layout.height, c.height);
    }
}
