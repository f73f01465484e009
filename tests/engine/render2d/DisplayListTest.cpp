/*
 * Adds paths, filter groups and shape batches to display lists and inspects the resulting draws as
 * data, with no canvas involved. Each draw refers to its triangles by ranges into the list's
 * shared points and carries its uniforms, blur, grade and affected region. The expected numbers
 * show how transforms, clips, blur margins and the target's bounds shape those fields, and which
 * input yields no draw.
 */
#include "engine/render2d/DisplayList.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using Vec2 = DisplayList::Vec2;

// Left open by default: the fan fills the shape just the same, since its triangles meet at the
// first point.
Path square(double x, double y, double size, bool close = false) {
    Path p;
    p.moveTo({x, y});
    p.lineTo({x + size, y});
    p.lineTo({x + size, y + size});
    p.lineTo({x, y + size});
    if (close) p.close();
    return p;
}

// Ranges index the point array shared by the list's draws, and their end is exclusive.
std::vector<Vec2> slice(const DisplayList& list, DisplayList::Range r) {
    return {list.points().begin() + r.start, list.points().begin() + r.end};
}

const Paint red = Paint::solid("#f00");

TEST(DisplayList, SquareBecomesTwoFanTrianglesAndACover) {
    DisplayList list({0, 0, 100, 100});
    list.add(square(0, 0, 10), red, DrawingState{});
    ASSERT_EQ(list.draws().size(), 1u);
    const auto& draw = list.draws()[0];
    // The fan joins the first corner to each later edge: (p0, p1, p2), then (p0, p2, p3). The
    // cover is the bounding rectangle as two triangles, which for an upright square gives the same
    // points.
    EXPECT_EQ(slice(list, draw.fan), (std::vector<Vec2>{{0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10}}));
    EXPECT_EQ(slice(list, draw.cover), (std::vector<Vec2>{{0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10}}));
    EXPECT_EQ(draw.uniforms.size(), 1u);
    EXPECT_EQ(draw.uniforms[0], (Float4{1, 0, 0, 1}));
    EXPECT_EQ(draw.region, (Rect{0, 0, 10, 10}));
    EXPECT_EQ(draw.blur, 0);
    // A first component of 1 with zeros after it is the neutral grade.
    EXPECT_EQ(draw.grade, (Float4{1, 0, 0, 0}));
}

TEST(DisplayList, SkipsWhatCannotShow) {
    DisplayList list({0, 0, 100, 100});
    DrawingState transparent;
    transparent.alpha = 0;
    DrawingState nan;
    nan.alpha = std::nan("");
    list.add(square(0, 0, 10), red, transparent);
    list.add(square(0, 0, 10), red, nan);
    list.add(Path{}, red, DrawingState{});
    // This square lies wholly beyond the 100-pixel target and has no blur to carry it back in.
    list.add(square(200, 200, 10), red, DrawingState{});
    EXPECT_TRUE(list.draws().empty());
    // A blur whose margin reaches the target brings it back, with the region cut to the grown target.
    list.add(square(102, 10, 10), red, DrawingState{}, false, 4);
    ASSERT_EQ(list.draws().size(), 1u);
    const auto& draw = list.draws()[0];
    // The draw stores half the blur passed in, and the margin is three times that: 4 becomes 2,
    // with a margin of 6.
    EXPECT_EQ(draw.blur, 2);
    // The square starts at 102, so its margin starts at 96. The target grows by the same 6 to 106,
    // leaving a width of 10, while the height is 10 + 2 × 6 = 22.
    EXPECT_EQ(draw.region, (Rect{96, 4, 10, 22}));
    EXPECT_EQ(slice(list, draw.cover).front(), (Vec2{96, 4}));
}

TEST(DisplayList, UnblurredCoverMayLeaveTheTarget) {
    DisplayList list({0, 0, 100, 100});
    DrawingState scaled;
    scaled.matrix = AffineTransform::scaling(2, 2);
    list.add(square(40.5, 40.5, 20), red, scaled);
    const auto& draw = list.draws()[0];
    // Doubling maps 40.5 to 81 and 60.5 to 121. The cover keeps 121, past the target's edge, while
    // the region stops at 100 and is 19 wide.
    EXPECT_EQ(slice(list, draw.cover).front(), (Vec2{81, 81}));
    EXPECT_EQ(slice(list, draw.cover)[2], (Vec2{121, 121}));
    EXPECT_EQ(draw.region, (Rect{81, 81, 19, 19}));
}

TEST(DisplayList, ClipMasksAreSharedPerPathObject) {
    DisplayList list({0, 0, 100, 100});
    auto clip = std::make_shared<const Path>(square(0, 0, 50, true));
    // Equal geometry in a separate object: masks are shared by the path's identity, not by its
    // contents.
    auto twin = std::make_shared<const Path>(square(0, 0, 50, true));
    DrawingState a;
    a.clip = clip;
    DrawingState b;
    b.clip = twin;
    list.add(square(10, 10, 60), red, a);
    list.add(square(20, 20, 60), red, a);
    list.add(square(20, 20, 60), red, b);
    ASSERT_EQ(list.draws().size(), 3u);
    EXPECT_EQ(list.draws()[0].clip, list.draws()[1].clip);
    EXPECT_NE(list.draws()[0].clip, list.draws()[2].clip);
    // The square spans 10 to 70 and the clip ends at 50, so 40 pixels remain each way.
    EXPECT_EQ(list.draws()[0].region, (Rect{10, 10, 40, 40}));
    // A clip that misses the target hides the draw.
    DrawingState away;
    away.clip = std::make_shared<const Path>(square(500, 500, 10, true));
    list.add(square(10, 10, 60), red, away);
    EXPECT_EQ(list.draws().size(), 3u);
    EXPECT_FALSE(list.mask(away.clip));
}

TEST(DisplayList, FilterGroupsWrapTheTail) {
    DisplayList list({0, 0, 100, 100});
    list.add(square(0, 0, 10), red, DrawingState{});
    list.add(square(20, 20, 10), red, DrawingState{});
    // A neutral grade without blur adds no group, and neither does the next call, whose start
    // index 2 leaves no draws to wrap.
    list.filterGroup(0, 0, 1, 0, 0);
    EXPECT_EQ(list.draws().size(), 2u);
    list.filterGroup(2, 4, 0.5, 0, 0);
    EXPECT_EQ(list.draws().size(), 2u);
    // Draw 1 moves into the new group's children and the group takes its place, so the count stays
    // at 2.
    list.filterGroup(1, 0, 0.5, 0, 0);
    ASSERT_EQ(list.draws().size(), 2u);
    const auto& group = list.draws()[1];
    ASSERT_TRUE(group.children);
    EXPECT_EQ(group.children->size(), 1u);
    EXPECT_EQ(group.blur, 0);
    EXPECT_EQ(group.grade, (Float4{0.5f, 0, 0, 0}));
    EXPECT_TRUE(group.fan.empty());
    EXPECT_EQ(group.region, (Rect{20, 20, 10, 10}));
}

TEST(DisplayList, ShapeBatchesCarryTheTransformRows) {
    DisplayList list({0, 0, 64, 32});
    DrawingState state;
    // The six numbers are two columns and a translation, but the uniforms hold rows: x' = 2x +
    // 0.25y + 7 and y' = 0.5x + 3y + 9. Alpha fills the spare slot of the first row.
    state.matrix = {2, 0.5, 0.25, 3, 7, 9};
    state.alpha = 0.5;
    list.batch(nullptr, state);
    ASSERT_EQ(list.draws().size(), 1u);
    const auto& draw = list.draws()[0];
    EXPECT_EQ(draw.uniforms, (std::vector<Float4>{{2, 0.25f, 7, 0.5f}, {0.5f, 3, 9, 0}}));
    // A batch has no path to take bounds from, so its region is the whole target.
    EXPECT_EQ(draw.region, (Rect{0, 0, 64, 32}));
    EXPECT_TRUE(draw.fan.empty());
    EXPECT_TRUE(draw.cover.empty());
}

} // namespace
} // namespace velbo
