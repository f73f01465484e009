/*
 * Checks that sorting events is stable and that the names of the text timings convert both ways
 * without loose matching.
 */
#include "engine/story/TextTiming.hpp"
#include "engine/story/TimeEvent.hpp"

#include "tests/engine/story/StoryFixture.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

TEST(TimeEvent, SortsByTimeAloneKeepingTiesInOrder) {
    std::vector<TimeEvent> events{{"z", 2, {}}, {"span", 1, 5.0}, {"b", 1, {}}, {"a", 1, 0.5}, {"early", 0.5, {}}};
    TimeEvent::sortByTime(events);
    // Three events share time 1 and stay as span, b, a, though sorting by name or by end would
    // move them.
    EXPECT_EQ(show(events), "early@0.5 | span@1-5 | b@1 | a@1-0.5 | z@2");
}

TEST(TextTiming, RawValuesAreExact) {
    for (TextTiming timing : {TextTiming::captions, TextTiming::lyrics, TextTiming::storyboard, TextTiming::chapterScript})
        EXPECT_EQ(textTimingNamed(rawValue(timing)), timing) << rawValue(timing);
    EXPECT_EQ(rawValue(TextTiming::chapterScript), "chapterScript");
    for (const char* other : {"Storyboard", "chapterscript", "caption", " lyrics", ""}) EXPECT_EQ(textTimingNamed(other), std::nullopt) << other;
}

} // namespace
} // namespace velbo::test
