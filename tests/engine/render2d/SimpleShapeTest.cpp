// Simple shapes drawn by coverage against the same shapes' paths drawn by stencil and
// cover: every kind, filled and stroked, turned, stretched, faded and blended, on a
// backdrop drawn by stencil, must paint the same picture.
#include "engine/render2d/MetalCanvas.hpp"

#include "engine/gpu/GPUDevice.hpp"
#include "tests/support/SimpleShapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace velbo {
namespace {

using Shape = DisplayList::SimpleShape;
using BGRA = std::array<std::uint8_t, 4>;

constexpr int width = 160, height = 120;

struct Case {
    std::string name;
    Shape shape;
    double rotation = 0; // degrees
    double sx = 1, sy = 1;
    double alpha = 1;
    std::uint32_t blend = 0;
    bool gradient = false;
    bool clipped = false;
    double shear = 0; // after the turn, as under a parent scaled unevenly
};

using test::box;
using test::ellipse;

std::vector<Case> cases() {
    std::vector<Case> list = {
        {"rect", box(70, 44)},
        {"rect turned", box(70, 44), 23},
        {"rounded rect", box(70, 44, {12, 12, 12, 12}), 31},
        {"mixed corners", box(80, 50, {0, 20, 6, 25}), -17},
        {"circle", ellipse(50, 50)},
        {"ellipse", ellipse(90, 40), 40},
        {"stretched circle", ellipse(40, 40), 15, 1.8, 0.7},
        {"stretched rounded rect", box(50, 30, {8, 8, 8, 8}), -35, 0.6, 1.9},
        {"rect stroke mitred", box(70, 44, {}, 6), 12},
        {"rect stroke round", box(70, 44, {}, 9, false), -20},
        {"rounded rect stroke", box(70, 44, {14, 14, 14, 14}, 5), 8},
        {"thick corner stroke", box(70, 44, {4, 4, 4, 4}, 12), 50},
        {"circle stroke", ellipse(60, 60, 4)},
        {"ellipse stroke", ellipse(90, 46, 7), -28},
        {"hairline ellipse stroke", ellipse(80, 50, 1), 10},
        {"faded", box(70, 44, {10, 10, 10, 10}), 5, 1, 1, 0.45},
        {"gradient", ellipse(90, 60), 20, 1, 1, 1, 0, true},
        {"clipped", box(90, 60, {16, 16, 16, 16}), 10, 1, 1, 1, 0, false, true},
        {"sheared rounded rect", box(60, 36, {10, 10, 10, 10}), 25, 1, 1, 1, 0, false, false, 0.9},
        {"sheared ellipse stroke", ellipse(70, 40, 5), -30, 1, 1, 1, 0, false, false, -1.2},
    };
    for (std::uint32_t code = 1; code <= 18; ++code)
        list.push_back({"blend " + std::to_string(code), box(70, 44, {10, 10, 10, 10}, 0), 18, 1, 1, 0.8, code});
    list.push_back({"blended stroke", ellipse(70, 50, 6), 0, 1, 1, 1, 5});
    return list;
}

// A backdrop drawn by stencil and cover in both pictures: a pale panel over the left
// part of the frame and a translucent blue bar across it.
void backdrop(DisplayList& list) {
    Path panel;
    panel.addRect({0, 0, 90, 120});
    list.add(panel, Paint::solid("#d8d0c0"), DrawingState{});
    Path bar;
    bar.addRect({0, 50, 160, 20});
    list.add(bar, Paint::solid("rgba(40, 90, 220, 0.6)"), DrawingState{});
}

DrawingState state(const Case& c) {
    DrawingState s;
    s.matrix = AffineTransform::scaling(c.sx, c.sy)
                   .concatenating(AffineTransform::rotation(c.rotation * std::numbers::pi / 180))
                   .concatenating(AffineTransform{1, 0, c.shear, 1, 0, 0})
                   .concatenating(AffineTransform::translation(width / 2.0 + 0.3, height / 2.0 - 0.2));
    s.alpha = c.alpha;
    s.blend = c.blend;
    if (c.clipped) {
        Path clip;
        clip.addEllipse({40, 20, 90, 70});
        s.clip = std::make_shared<const Path>(clip);
    }
    return s;
}

Paint paint(const Case& c) {
    if (!c.gradient) return Paint::solid("rgba(230, 102, 26, 0.9)");
    Paint p;
    p.angle = 30;
    p.stops = std::vector<Paint::Stop>{{0.0, std::nullopt, std::string("#2b6cb0"), std::nullopt},
                                       {1.0, std::nullopt, std::string("#f6e05e80"), std::nullopt}};
    return p;
}

std::vector<BGRA> render(MetalCanvas& canvas, const DisplayList& list) {
    auto submission = canvas.encodeFrame(list);
    canvas.endEncoding();
    submission->finish();
    EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty());
    std::vector<BGRA> pixels;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) pixels.push_back(submission->pixels->pixel(x, y));
    return pixels;
}

int difference(const BGRA& a, const BGRA& b) {
    int most = 0;
    for (size_t i = 0; i < 4; ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

TEST(SimpleShape, CoverageMatchesStencilAndCover) {
    MetalCanvas canvas(width, height);
    for (const Case& c : cases()) {
        DisplayList analytic({0, 0, width, height});
        DisplayList stencil({0, 0, width, height});
        backdrop(analytic);
        backdrop(stencil);
        analytic.shape(c.shape, paint(c), state(c));
        // The reference path is flattened finely beforehand, so that the list's own
        // flattening of curves (chords up to 0.17 pixel inside them) does not count.
        stencil.add(c.shape.path().flattened(0.0002), paint(c), state(c));
        ASSERT_TRUE(analytic.draws().back().shape) << c.name;
        std::vector<BGRA> got = render(canvas, analytic), want = render(canvas, stencil);

        // Away from edges (the reference's 3×3 neighbourhood is uniform) the colours
        // agree to rounding; edge pixels to a sixteenth. Both find coverage at the same
        // four sample positions, but the rasteriser snaps the reference's vertices to
        // 1/256 pixel (and a stroke's outline is itself approximated), so a sample that
        // close to an edge may fall either way: a few edge pixels may differ by one
        // sample's share.
        int interior = 0, edge = 0, edges = 0, flipped = 0;
        for (int y = 1; y + 1 < height; ++y) {
            for (int x = 1; x + 1 < width; ++x) {
                const BGRA& w = want[size_t(y * width + x)];
                bool uniform = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) uniform = uniform && want[size_t((y + dy) * width + x + dx)] == w;
                int d = difference(got[size_t(y * width + x)], w);
                if (uniform) {
                    interior = std::max(interior, d);
                    continue;
                }
                ++edges;
                if (d > 16) ++flipped;
                else edge = std::max(edge, d);
                EXPECT_LE(d, 66) << c.name << " at " << x << ", " << y;
            }
        }
        EXPECT_LE(interior, 2) << c.name;
        EXPECT_LE(edge, 16) << c.name;
        EXPECT_LE(flipped * 100, edges) << c.name; // at most 1%
    }
}

TEST(SimpleShape, ShapesPaintInOrderWithinOneDraw) {
    // Overlapping shapes of one run: the later one lies on top.
    MetalCanvas canvas(width, height);
    DisplayList list({0, 0, width, height});
    DrawingState at;
    at.matrix = AffineTransform::translation(60, 60);
    list.shape(ellipse(60, 60), Paint::solid("#f00"), at);
    at.matrix = AffineTransform::translation(90, 60);
    list.shape(box(60, 60), Paint::solid("#00f"), at);
    std::vector<BGRA> pixels = render(canvas, list);
    EXPECT_EQ(pixels[size_t(60 * width + 40)], (BGRA{0, 0, 255, 255}));  // red alone
    EXPECT_EQ(pixels[size_t(60 * width + 80)], (BGRA{255, 0, 0, 255}));  // blue over red
    EXPECT_EQ(pixels[size_t(60 * width + 150)], (BGRA{0, 0, 0, 0}));
}

} // namespace
} // namespace velbo
