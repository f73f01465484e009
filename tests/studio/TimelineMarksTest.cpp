/*
 * Checks which marks a StudioModel keeps on its timeline, how a repeated mark replaces its
 * predecessor, and what gives way once 256 are held. The fixture sets timeline info for 600 frames
 * before each test, so frames 0 to 599 can be marked. Marks go in through mark() or, at the
 * playhead, toggleBookmark(), and are read back through marks(), which runs from oldest to newest.
 */
#include "studio/model/StudioModel.hpp"
#include "support/TimelineProject.hpp"

#include <gtest/gtest.h>

using namespace velbo;
using Kind = StudioMark::Kind;

namespace {

struct TimelineMarks : testing::Test {
    StudioModel model;
    void SetUp() override { model.info.set(test::timelineInfo(600)); }
    std::vector<std::int64_t> frames() const {
        std::vector<std::int64_t> list;
        for (const auto& mark : model.marks()) list.push_back(mark.frame);
        return list;
    }
};

} // namespace

TEST_F(TimelineMarks, OnlyFramesOfAnOpenTimelineAreMarked) {
    const std::pair<std::int64_t, bool> cases[] = {{0, true}, {599, true}, {600, false}, {-1, false}, {INT64_MIN, false}};
    for (const auto& [frame, kept] : cases) {
        model.marks.set({});
        model.mark(frame, Kind::inspection, "MCP · 检查");
        EXPECT_EQ(model.marks().size(), kept ? 1u : 0u) << frame;
    }
    // This model has had no info set, so it has no open timeline: even frame 0, valid in the
    // fixture, is refused.
    StudioModel closed;
    closed.mark(0, Kind::bookmark, "a");
    closed.toggleBookmark();
    EXPECT_TRUE(closed.marks().empty());
    EXPECT_TRUE(closed.markTimes().empty());
}

TEST_F(TimelineMarks, OneMarkPerFrameAndKindTheNewestLast) {
    model.mark(10, Kind::inspection, "first");
    model.mark(20, Kind::bookmark, "other");
    // The id is copied before the next call, because marking frame 10 with the same kind again
    // drops this entry and appends one with a new id.
    QUuid firstId = model.marks().front().id;
    model.mark(10, Kind::inspection, "second");
    model.mark(10, Kind::bookmark, "beside");
    model.mark(10, Kind::problem, "failed");
    const auto& marks = model.marks();
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0].title, "other");
    EXPECT_EQ(marks[1].title, "second");
    EXPECT_EQ(marks[1].kind, Kind::inspection);
    EXPECT_NE(marks[1].id, firstId);
    EXPECT_FALSE(marks[1].id.isNull());
    EXPECT_EQ(marks[2].kind, Kind::bookmark);
    EXPECT_EQ(marks[3].kind, Kind::problem);
}

TEST_F(TimelineMarks, PastTheLimitTheOldestGoes) {
    // Even frames get bookmarks and odd ones problems, so frame 7 holds a problem that the next
    // mark of that kind replaces.
    for (std::int64_t frame = 0; frame < 256; ++frame) model.mark(frame, frame % 2 ? Kind::problem : Kind::bookmark, "m");
    // Replacing one of the same frame and kind removes nothing else.
    model.mark(7, Kind::problem, "again");
    ASSERT_EQ(model.marks().size(), 256u);
    EXPECT_EQ(model.marks().front().frame, 0);
    EXPECT_EQ(model.marks().back().title, "again");
    // This would be the 257th mark, so the front entry, frame 0, is dropped and frame 1 becomes
    // the oldest.
    model.mark(300, Kind::inspection, "new");
    ASSERT_EQ(model.marks().size(), 256u);
    EXPECT_EQ(model.marks().front().frame, 1);
    EXPECT_EQ(model.marks().back().frame, 300);
}

TEST_F(TimelineMarks, ToggleBookmarkAtThePlayheadLeavesOtherKinds) {
    model.index.set(120);
    model.mark(120, Kind::inspection, "MCP · 帧");
    // The toggle looks for a bookmark at the playhead, not for just any mark: the inspection on
    // frame 120 neither stops the first call from adding nor is removed by the second.
    model.toggleBookmark();
    ASSERT_EQ(model.marks().size(), 2u);
    EXPECT_EQ(model.marks().back().kind, Kind::bookmark);
    EXPECT_EQ(model.marks().back().title, "标记 · 第 120 帧");
    model.toggleBookmark();
    ASSERT_EQ(model.marks().size(), 1u);
    EXPECT_EQ(model.marks().front().kind, Kind::inspection);
}

TEST_F(TimelineMarks, TimesInListOrder) {
    model.mark(90, Kind::bookmark, "a");
    model.mark(30, Kind::problem, "b");
    model.mark(599, Kind::inspection, "c");
    // Times are frame / 60 in the order of marking, not sorted: 90 / 60 = 1.5 comes before 30 / 60
    // = 0.5.
    EXPECT_EQ(model.markTimes(), (std::vector<double>{1.5, 0.5, 599.0 / 60}));
    EXPECT_EQ(frames(), (std::vector<std::int64_t>{90, 30, 599}));
}

TEST_F(TimelineMarks, KindsByRawValue) {
    for (Kind kind : {Kind::bookmark, Kind::inspection, Kind::problem})
        EXPECT_EQ(StudioMark::kindNamed(StudioMark::rawValue(kind)), kind);
    EXPECT_EQ(StudioMark::rawValue(Kind::inspection), "inspection");
    // Names must match exactly, so a capital letter or a plural gives no kind.
    for (const char* other : {"", "Bookmark", "problems", "mark"}) EXPECT_FALSE(StudioMark::kindNamed(other)) << other;
}
