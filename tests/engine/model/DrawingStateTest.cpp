/*
 * Checks how a DrawingState changes as nested drawing groups apply their blend mode, transform,
 * opacity and clip. Groups are decoded from JSON text, so the tests use the same field names as a
 * frame does. Transforms, opacity and clips build on what the state already holds, and a refused
 * blend name or clip leaves its field as it was.
 */
#include "engine/model/DrawingState.hpp"
#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace velbo {
namespace {

Command::Group group(const std::string& json) {
    return Command::Group::decode(JSONDocument::parse(json)->root(), JSONPath{});
}

TEST(DrawingStateTest, BlendNames) {
    struct Case { const char* name; std::uint32_t code; };
    for (const Case& c : {Case{"normal", 0}, Case{"source-over", 0}, Case{"copy", 9}, Case{"replace", 9},
                          Case{"plus-lighter", 3}, Case{"max", 4}, Case{"source-out", 17}, Case{"xor", 18}}) {
        DrawingState s;
        // Starts from a code that no case expects, so that 0 for "normal" has to be written and
        // cannot just be left over.
        s.blend = 5;
        s.applyBlend(c.name);
        EXPECT_EQ(s.blend, c.code) << c.name;
    }
    DrawingState s;
    s.blend = 6;
    // A missing or empty name keeps the inherited mode. An unknown name throws, and names are
    // case-sensitive.
    s.applyBlend(std::nullopt);
    s.applyBlend("");
    EXPECT_EQ(s.blend, 6u);
    try {
        s.applyBlend("Normal");
        FAIL();
    } catch (const RuzodiError& error) {
        EXPECT_EQ(error.description(), "Unsupported blend mode Normal");
    }
    EXPECT_EQ(s.blend, 6u);
}

void expectPoint(Point actual, Point expected) {
    // The tolerance is needed because the cosine of a rounded π/2 is not exactly zero.
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

TEST(DrawingStateTest, GroupTransforms) {
    DrawingState s;
    // A quarter turn about (10, 0): the pivot stays in place, and the point one unit to its right
    // ends one unit along y.
    s.transform(group(R"({"rotate":1.5707963267948966,"ox":10,"oy":0})"));
    expectPoint(s.matrix.apply(Point{10, 0}), {10, 0});
    expectPoint(s.matrix.apply(Point{11, 0}), {10, 1});

    DrawingState previous;
    previous.matrix = AffineTransform::translation(100, 0);
    DrawingState inside = previous;
    inside.transform(group(R"({"x":5,"sx":2,"sy":3})"));
    // Scaling gives (2, 3), the group's x makes it (7, 3), and the inherited translation (107, 3).
    expectPoint(inside.matrix.apply(Point{1, 1}), {107, 3});

    // A matrix that does not have six numbers is ignored, not refused.
    for (const char* json : {R"({"matrix":[1,0,0,1,0,0]})", R"({"matrix":[2,0,0,2]})", R"({"matrix":[2,0,0,2,0,0,0]})"}) {
        DrawingState t = previous;
        t.transform(group(json));
        EXPECT_EQ(t.matrix, previous.matrix) << json;
    }
    // The matrix applies after the origin shift and before scale and rotation.
    DrawingState m;
    // Traced for x = 1: the matrix gives 4, taking off the origin 3, scaling 6, and adding the
    // origin back 7.
    m.transform(group(R"({"matrix":[1,0,0,1,3,0],"sx":2,"ox":1})"));
    expectPoint(m.matrix.apply(Point{1, 0}), {7, 0});

    DrawingState half;
    half.alpha = 0.5;
    half.transform(group(R"({"alpha":0.5})"));
    EXPECT_DOUBLE_EQ(half.alpha, 0.25);
}

TEST(DrawingStateTest, ClipsNarrow) {
    DrawingState s;
    s.matrix = AffineTransform::translation(10, 0);
    Path a;
    a.addRect({0, 0, 10, 10});
    s.applyClip(a);
    auto first = s.clip;
    // The clip is stored with the matrix already applied, so later changes to the matrix do not
    // move it.
    EXPECT_EQ(s.clip->boundingBox(), (Rect{10, 0, 10, 10}));
    DrawingState copy = s;
    Path far;
    far.addRect({100, 100, 5, 5});
    copy.applyClip(far);
    // Clips that do not overlap leave an empty clip, which is not the same as having none.
    // Narrowing the copy must not touch the state it was copied from.
    EXPECT_TRUE(copy.clip->isEmpty());
    EXPECT_EQ(s.clip, first);
    EXPECT_FALSE(first->isEmpty());

    DrawingState broken;
    broken.matrix = AffineTransform::scaling(NAN, 1);
    try {
        broken.applyClip(a);
        FAIL();
    } catch (const RuzodiError& error) {
        EXPECT_EQ(error.description(), "Invalid clip path transform");
    }
    EXPECT_FALSE(broken.clip);

    DrawingState g;
    try {
        // A clip object without any usable shape fails while the group is being applied, with the
        // path's own message.
        g.transform(group(R"({"clip":{}})"));
        FAIL();
    } catch (const RuzodiError& error) {
        EXPECT_EQ(error.description(), "Invalid Canvas path");
    }
}

} // namespace
} // namespace velbo
