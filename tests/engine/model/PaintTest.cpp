/*
 * Checks how paint descriptions become shader-style lists of four floats, and which errors bad
 * input raises. Colour texts go straight through Paint::rgba, while JSON paints are decoded first
 * and then turned into entries by uniforms, given an opacity, a rectangle and a transform. A solid
 * paint yields one entry; a gradient yields three header entries followed by a position entry and
 * a colour entry per stop. Shadow decoding is checked last.
 */
#include "engine/model/Paint.hpp"
#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

// Gives the error's description, or an empty text if nothing was thrown, so comparing with a
// message also fails when the call succeeds. Exceptions of other types pass through to the test
// framework.
std::string failure(std::function<void()> run) {
    try {
        run();
    } catch (const RuzodiError& error) {
        return error.description();
    }
    return "";
}

// Also compares gradient header entries, which are four floats like a colour.
void expectColour(const Float4& actual, Float4 expected, const std::string& what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-3) << what << " component " << i;
}

TEST(PaintTest, ParsesColourTexts) {
    struct Case { std::string text; double alpha; Float4 expected; };
    // The short form #f008 doubles its last digit to 88, so alpha is 136 / 255, about 0.533.
    // Expected colours are premultiplied, which is why red carries the same value.
    float a88 = 0x88 / 255.0f;
    // Out-of-range input is brought into range, not refused: 300 becomes full red, -5 becomes 0,
    // and hues wrap, so 480 and -240 both mean 120. The separate alpha argument is clamped to
    // 0..1, with NaN counting as 0.
    for (const Case& c : {
             Case{"  white\n", 1, {1, 1, 1, 1}},          Case{"WHITE", 1, {1, 1, 1, 1}},
             Case{"transparent", 1, {0, 0, 0, 0}},        Case{"#F00", 1, {1, 0, 0, 1}},
             Case{"#ff0000", 1, {1, 0, 0, 1}},            Case{"#ff0000ff", 1, {1, 0, 0, 1}},
             Case{"red", 1, {1, 0, 0, 1}},                Case{"#f008", 1, {a88, 0, 0, a88}},
             Case{"rgb(255 0 0 / 50%)", 1, {0.5, 0, 0, 0.5}}, Case{"rgba(255,0,0,0.5)", 1, {0.5, 0, 0, 0.5}},
             Case{"rgb(100%, 0%, 0%)", 1, {1, 0, 0, 1}},  Case{"rgb(300, -5, 0)", 1, {1, 0, 0, 1}},
             Case{"rgb(255, 0, 0, 128)", 1, {1, 0, 0, 1}},
             Case{"hsl(120, 100%, 50%)", 1, {0, 1, 0, 1}}, Case{"hsl(120deg 100% 50% / 50%)", 1, {0, 0.5, 0, 0.5}},
             Case{"hsl(480, 100%, 50%)", 1, {0, 1, 0, 1}}, Case{"hsl(-240, 100%, 50%)", 1, {0, 1, 0, 1}},
             Case{"hsl(120, 1, 0.5)", 1, {0, 1, 0, 1}},   Case{"hsla(0, 100%, 50%)", 1, {1, 0, 0, 1}},
             Case{"#fff", 2, {1, 1, 1, 1}},               Case{"#fff", -1, {0, 0, 0, 0}},
             Case{"#fff", NAN, {0, 0, 0, 0}},             Case{"#fff", 0.25, {0.25, 0.25, 0.25, 0.25}},
             Case{"\xe2\x80\x83" "blac\xe2\x84\xaa", 1, {0, 0, 0, 1}}, // em space, Kelvin sign
         }) {
        expectColour(Paint::rgba(c.text, c.alpha), c.expected, c.text);
    }
}

TEST(PaintTest, RejectsOtherTexts) {
    struct Case { std::string text; std::string message; };
    // A recognised form with bad contents is a "Bad color"; an unknown name or function, or a
    // missing closing bracket, is an "Unsupported color". The message quotes the text untrimmed,
    // hence the spaces around Nope.
    for (const Case& c : {
             Case{"#12345", "Bad color #12345"},           Case{"#", "Bad color #"},
             Case{"#gggggg", "Bad color #gggggg"},         Case{"rgb(1, 2)", "Bad color rgb(1, 2)"},
             Case{"rgb(1, 2, 3, 4, 5)", "Bad color rgb(1, 2, 3, 4, 5)"},
             Case{"rgb(10 20 30", "Unsupported color rgb(10 20 30"},
             Case{"hsl(0.5turn, 1, 1)", "Bad color hsl(0.5turn, 1, 1)"},
             Case{"rgb(inf, 0, 0)", "Bad color rgb(inf, 0, 0)"},
             Case{"hsv(0, 1, 1)", "Unsupported color hsv(0, 1, 1)"}, Case{"lime", "Unsupported color lime"},
             Case{"", "Unsupported color "},               Case{" Nope ", "Unsupported color  Nope "},
         }) {
        EXPECT_EQ(failure([&] { Paint::rgba(c.text, 1); }), c.message) << c.text;
    }
}

Paint gradient(const std::string& json) {
    return Paint::decode(JSONDocument::parse(json)->root(), JSONPath{});
}

TEST(PaintTest, SolidAndMissingStops) {
    // The colour wins over the stops: the lone stop has no colour and would raise an error if it
    // were used.
    Paint both = gradient(R"({"color":"#fff","stops":[{"o":0}]})");
    EXPECT_EQ(both.uniforms(1, Rect::null(), {}).size(), 1u);
    EXPECT_EQ(failure([] { gradient(R"({"kind":"linear"})").uniforms(1, {}, {}); }),
              "Missing gradient stops for linear");
    // An empty stop list counts as missing, and without a kind the message says "paint".
    EXPECT_EQ(failure([] { gradient(R"({"stops":[]})").uniforms(1, {}, {}); }), "Missing gradient stops for paint");
    // A stop without a colour is treated as having an empty colour text.
    EXPECT_EQ(failure([] { gradient(R"({"stops":[{"o":0}]})").uniforms(1, {}, {}); }), "Unsupported color ");
    EXPECT_EQ(failure([] { gradient(R"({"stops":[{"o":0,"c":"#f"}]})").uniforms(1, {}, {}); }), "Bad color #f");
}

TEST(PaintTest, LinearGradientHeader) {
    auto u = gradient(R"({"stops":[{"c":"#000"},{"o":1,"c":"#fff"}]})").uniforms(1, {0, 0, 100, 50}, {});
    // Three header entries plus two for each of the two stops.
    ASSERT_EQ(u.size(), 7u);
    // Entry 0 starts with the stop count and ends with the gradient type: -1 for linear, -2 for
    // radial.
    expectColour(u[0], {2, 0, 0, -1}, "entry 0");
    // The first three numbers are the factors of x and y and a constant: t = 0.01 * x runs from 0
    // to 1 across the width of 100.
    expectColour(u[1], {0.01f, 0, 0, 0}, "entry 1");
    // The same form for the perpendicular axis, zero on the middle line: 0.01 * 25 - 0.25 = 0.
    expectColour(u[2], {0, 0.01f, -0.25f, 0}, "entry 2");

    // 90°: L = 50, from (50, 0) to (50, 50): t at (50, 50) is 1.
    auto down = gradient(R"({"angle":90,"stops":[{"c":"#000"}]})").uniforms(1, {0, 0, 100, 50}, {});
    EXPECT_NEAR(down[1][0] * 50 + down[1][1] * 50 + down[1][2], 1, 1e-6);
    EXPECT_NEAR(down[1][0] * 50 + down[1][1] * 0 + down[1][2], 0, 1e-6);

    // A rectangle without size must not divide by zero; the length acts as 0.0001, giving a factor
    // of 10000.
    auto empty = gradient(R"({"stops":[{"c":"#000"}]})").uniforms(1, {0, 0, 0, 0}, {});
    EXPECT_NEAR(empty[1][0], 10000, 1e-2);

    // The transform maps the paint's space to the evaluation space: evaluating at
    // the image of a local point gives that local point's parameter.
    AffineTransform t = AffineTransform::translation(10, 20).scaledBy(2, 2);
    auto moved = gradient(R"({"stops":[{"c":"#000"}]})").uniforms(1, {0, 0, 100, 50}, t);
    Point at = t.apply(Point{75, 25});
    // Local x = 75 of a width of 100 is 0.75, wherever the transform moves the point.
    EXPECT_NEAR(moved[1][0] * at.x + moved[1][1] * at.y + moved[1][2], 0.75, 1e-6);
}

TEST(PaintTest, RadialGradientHeader) {
    // Giving rx is enough to make the gradient radial. It scales both axes here: 1 / 10 = 0.1, the
    // centre gives -5 / 10 = -0.5, and r0 becomes 2 / 10 = 0.2.
    auto byRx = gradient(R"({"rx":10,"cx":5,"cy":5,"r0":2,"stops":[{"c":"#000"}]})").uniforms(1, {}, {});
    expectColour(byRx[0], {1, 0, 0, -2}, "entry 0");
    expectColour(byRx[1], {0.1f, 0, -0.5f, 0.2f}, "entry 1");
    expectColour(byRx[2], {0, 0.1f, -0.5f, 0}, "entry 2");
    // With no radius and no rectangle, the radius is 1.
    auto unit = gradient(R"({"kind":"radial","stops":[{"c":"#000"}]})").uniforms(1, {}, {});
    EXPECT_FLOAT_EQ(unit[1][0], 1);
    auto tiny = gradient(R"({"rx":0,"stops":[{"c":"#000"}]})").uniforms(1, {}, {});
    EXPECT_FLOAT_EQ(tiny[1][0], 10000);
    // Kinds are case-sensitive: "Radial" falls back to linear, marked by -1.
    auto capital = gradient(R"({"kind":"Radial","stops":[{"c":"#000"}]})").uniforms(1, {0, 0, 1, 1}, {});
    EXPECT_EQ(capital[0][3], -1);
    auto offset = gradient(R"({"kind":"radial","x0":1,"y0":2,"x1":3,"y1":6,"r1":2,"stops":[{"c":"#000"}]})")
                      .uniforms(1, {}, {});
    // The offset between the circle centres is divided by r1: (3 - 1) / 2 = 1 and (6 - 2) / 2 = 2.
    expectColour(offset[0], {1, 1, 2, -2}, "end circle offset");
}

TEST(PaintTest, StopsAreSortedStably) {
    // Both the short and long key names are read, and the short one wins when both are present:
    // blue over green, 0.2 over 0.8.
    auto u = gradient(R"({"stops":[{"o":1,"c":"#fff"},{"offset":0,"color":"#000"},{"o":0.5,"c":"red"},
        {"o":0.5,"c":"blue","color":"green"},{"o":0.2,"offset":0.8,"c":"#fff"}]})")
                 .uniforms(0.5, {0, 0, 1, 1}, {});
    ASSERT_EQ(u.size(), 13u);
    std::vector<float> positions;
    // Positions sit at odd indices from 3 on, each followed by its colour.
    for (std::size_t i = 3; i < u.size(); i += 2) positions.push_back(u[i][0]);
    EXPECT_EQ(positions, (std::vector<float>{0, 0.2f, 0.5f, 0.5f, 1}));
    expectColour(u[4], {0, 0, 0, 0.5}, "black");
    // Red and blue share position 0.5 and must keep their order in the list; the opacity of 0.5
    // scales all four components.
    expectColour(u[8], {0.5, 0, 0, 0.5}, "red first");
    expectColour(u[10], {0, 0, 0.5, 0.5}, "then blue");
}

TEST(PaintTest, ShadowNeedsAColour) {
    EXPECT_NE(failure([] { Shadow::decode(JSONDocument::parse(R"({"blur":2})")->root(), JSONPath{}); }), "");
    Shadow s = Shadow::decode(JSONDocument::parse(R"({"color":"#000","ox":null,"oy":3})")->root(), JSONPath{});
    // A JSON null leaves the offset unset instead of failing.
    EXPECT_FALSE(s.ox);
    EXPECT_EQ(s.oy, 3);
}

} // namespace
} // namespace velbo
