// The CPU canvas against the GPU canvas: the same display lists must come out as the
// same pictures, flat areas to rounding and edges within one sample's share; lists
// with anything the CPU canvas does not draw are left to the GPU.
#include "engine/render2d/RasterCanvas.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/media/PNGWriter.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/TextLayout.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/ReferenceRaster.hpp"
#include "tests/support/SimpleShapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>

namespace velbo {
namespace {


// The size of every target in these tests. Positions in the cases are laid out for it, including
// those meant to cross its border.
constexpr int width = 320, height = 180;

using test::box;
using test::ellipse;

// Concatenates scale, rotation, shear and translation in that order, with the position last so
// that the others do not shift it. The parameters come in a different order: angle, alpha, shear,
// then the two scales, so a shear or scale needs an explicit alpha before it.
DrawingState at(double x, double y, double degrees = 0, double alpha = 1, double shear = 0, double sx = 1, double sy = 1) {
    DrawingState s;
    s.matrix = AffineTransform::scaling(sx, sy)
                   .concatenating(AffineTransform::rotation(degrees * std::numbers::pi / 180))
                   .concatenating(AffineTransform{1, 0, shear, 1, 0, 0})
                   .concatenating(AffineTransform::translation(x, y));
    s.alpha = alpha;
    return s;
}

Paint::Stop stop(double offset, const char* colour) { return {offset, std::nullopt, std::string(colour), std::nullopt}; }

// The last stop has the alpha byte 80, about one half, so the gradient also tests blending with
// what lies beneath it.
Paint linear() {
    Paint p;
    p.angle = 30;
    p.stops = std::vector<Paint::Stop>{stop(0, "#2b6cb0"), stop(0.5, "#e53e3e"), stop(1, "#f6e05e80")};
    return p;
}

Paint radial(bool focal) {
    Paint p;
    p.kind = "radial";
    p.cx = 0, p.cy = 0, p.r1 = 50;
    // The commas keep all three assignments under the one if; with semicolons the last two would
    // also change the plain gradient.
    if (focal) p.x1 = 18, p.y1 = -10, p.r0 = 6;
    p.stops = std::vector<Paint::Stop>{stop(0, "#fff"), stop(0.6, "#38a169"), stop(1, "#1a202c")};
    return p;
}

// Each step turns by 4π/5, or 144 degrees, so the outline visits every second tip: −90, 54, 198,
// 342, then 126 degrees. It crosses itself and winds twice around the middle, which the nonzero
// rule fills and the even-odd rule leaves open.
Path star(double cx, double cy, double r) {
    Path p;
    for (int i = 0; i < 5; ++i) {
        double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
        Point q{cx + r * std::cos(a), cy + r * std::sin(a)};
        if (i == 0) p.moveTo(q);
        else p.lineTo(q);
    }
    p.close();
    return p;
}

// A square with a square hole, both wound the same way (nonzero fills the hole) or
// the hole reversed (both rules leave it open).
Path holed(double x, double y, bool reversed) {
    Path p;
    p.addRect({x, y, 70, 70});
    Point inner[4] = {{x + 20, y + 20}, {x + 50, y + 20}, {x + 50, y + 50}, {x + 20, y + 50}};
    // Swapping the second and fourth corners reverses the direction but keeps the starting corner.
    // Windings in the hole then add up to 1 − 1 = 0 instead of 1 + 1 = 2.
    if (reversed) std::swap(inner[1], inner[3]);
    p.addPolygon(inner);
    return p;
}

// The name goes into failure messages and picture file names. build only appends to the list it is
// given, so several cases can be put into one list.
struct CanvasCase {
    std::string name;
    std::function<void(DisplayList&)> build;
};

// The builders run after this function has returned, so they capture the paints and the fill
// helper by value; captured by reference, these would dangle.
std::vector<CanvasCase> cases() {
    // Not quite opaque, so an overlap, or a pixel painted twice, shows in the result.
    Paint orange = Paint::solid("rgba(230, 102, 26, 0.9)");
    Paint teal = Paint::solid("#2c7a7b");
    Paint backdrop = Paint::solid("#f7f3ea");
    // Covers the whole target under an identity state. Cases that depend on what lies beneath
    // begin with it.
    auto fill = [](DisplayList& list, const Paint& paint) {
        Path all;
        all.addRect({0, 0, width, height});
        list.add(all, paint, DrawingState{});
    };
    return {
        {"rects",
         [=](DisplayList& l) {
             l.shape(box(80, 50), orange, at(60, 50));
             l.shape(box(70, 44), teal, at(170, 60, 23));
             Path p;
             // Edges at 220.3, 100.6, 290.8 and 140.8 fall inside pixels, so all four sides are
             // antialiased although nothing is rotated.
             p.addRect({220.3, 100.6, 70.5, 40.2});
             l.add(p, orange, DrawingState{});
             p = Path();
             p.addRect({-30, -30, 60, 40});
             l.add(p, teal, at(100, 130, -35));
         }},
        {"rounded rects",
         [=](DisplayList& l) {
             // Four different radii, one of them zero: corners taken in the wrong order would
             // change the picture.
             l.shape(box(80, 50, {0, 20, 6, 25}), orange, at(70, 60, -17));
             l.shape(box(70, 40, {10, 10, 10, 10}), teal, at(200, 60, 31));
             l.shape(box(60, 60, {30, 5, 30, 5}), orange, at(120, 130, 8));
             // The same kind of box handed over as a path instead of a shape, so that both ways
             // into the list are compared. The ellipse and stroke cases do this too.
             l.add(box(70, 40, {12, 3, 12, 3}).path(), teal, at(250, 130, 12));
         }},
        {"ellipses and circles",
         [=](DisplayList& l) {
             l.shape(ellipse(50, 50), orange, at(50, 50));
             l.shape(ellipse(90, 40), teal, at(150, 60, 40));
             // Unequal scales of 1.8 and 0.7 turn the circle into an ellipse by the matrix alone.
             l.shape(ellipse(40, 40), orange, at(240, 70, 15, 1, 0, 1.8, 0.7));
             l.add(ellipse(80, 46).path(), teal, at(120, 130, -25));
             // Only three units across, so nearly all of it is edge.
             l.shape(ellipse(3, 3), teal, at(260, 140));
         }},
        {"strokes",
         [=](DisplayList& l) {
             l.shape(box(70, 44, {}, 6), teal, at(55, 45, 12));
             l.shape(box(70, 44, {}, 9, false), orange, at(160, 45, -20));
             l.shape(box(70, 44, {14, 14, 14, 14}, 5), teal, at(265, 45, 8));
             l.shape(box(60, 36, {4, 4, 4, 4}, 12), orange, at(55, 130, 50));
             l.shape(ellipse(60, 60, 4), teal, at(150, 130));
             l.shape(ellipse(90, 46, 7), orange, at(250, 130, -28));
             l.shape(ellipse(80, 50, 1), teal, at(250, 130, 10));
             l.add(box(50, 30, {}, 5).path(), orange, at(150, 130, 30));
         }},
        {"skewed",
         [=](DisplayList& l) {
             // The last argument is the shear, here 0.9 after an alpha of 1. Under shear a right
             // angle does not stay one, so the shape cannot be treated as a merely rotated box.
             l.shape(box(60, 36, {10, 10, 10, 10}), orange, at(70, 60, 25, 1, 0.9));
             l.shape(ellipse(70, 40, 5), teal, at(200, 60, -30, 1, -1.2));
             l.shape(box(50, 30, {8, 8, 8, 8}), teal, at(100, 135, -35, 1, 0, 0.6, 1.9));
             l.add(star(0, 0, 30), orange, at(230, 130, 10, 1, 0.7));
         }},
        {"alpha",
         [=](DisplayList& l) {
             fill(l, backdrop);
             // Transparency comes from the state for the box, from paint and state together for
             // the ellipse, and from the paint alone for the star.
             l.shape(box(120, 80, {10, 10, 10, 10}), teal, at(110, 80, 5, 0.45));
             l.shape(ellipse(100, 100), orange, at(160, 100, 0, 0.6));
             l.add(star(210, 80, 60), Paint::solid("rgba(40, 90, 220, 0.5)"), DrawingState{});
         }},
        {"fill rules",
         [=](DisplayList& l) {
             // A true at the end of add() selects the even-odd rule. The star's middle and the
             // first pair of squares change with the rule, while the reversed holes stay open
             // under both.
             l.add(star(50, 55, 45), orange, DrawingState{});
             l.add(star(150, 55, 45), orange, DrawingState{}, true);
             l.add(holed(210, 15, false), teal, DrawingState{});
             l.add(holed(210, 100, false), teal, DrawingState{}, true);
             l.add(holed(20, 100, true), orange, DrawingState{});
             l.add(holed(110, 100, true), orange, DrawingState{}, true);
         }},
        {"glyphs",
         [=](DisplayList& l) {
             fill(l, Paint::solid("#000"));
             TextLayout layout;
             auto line = layout.line("Velbo draws glyphs: 0123 &@%", "26px Inter", 0);
             // Takes a pixel buffer and its rectangle and does nothing with them, so the text
             // contributes only the outline that path() returns.
             auto none = [](const std::shared_ptr<const PixelBuffer>&, const Rect&) {};
             l.add(line->path(10, 40, std::nullopt, std::nullopt, std::nullopt, none), Paint::solid("#fff"), DrawingState{});
             auto small = layout.line("Small text at 11 pixels, turned a little", "11px Inter", 0);
             l.add(small->path(0, 0, std::nullopt, std::nullopt, std::nullopt, none), Paint::solid("#fc0"),
                   at(20, 80, 6));
             auto big = layout.line("Bg", "90px serif", 0);
             l.add(big->path(150, 170, std::nullopt, std::nullopt, std::nullopt, none), linear(), DrawingState{});
         }},
        {"gradients",
         [=](DisplayList& l) {
             // Both kinds of gradient appear on shapes and on paths, and the last ellipse carries
             // one on a stroke.
             l.shape(box(120, 70, {12, 12, 12, 12}), linear(), at(70, 50, 10));
             l.shape(ellipse(100, 100), radial(false), at(200, 60));
             l.add(ellipse(100, 100).path(), radial(true), at(270, 120));
             l.add(star(80, 130, 45), linear(), DrawingState{});
             l.shape(ellipse(60, 60, 10), radial(true), at(160, 140));
         }},
        {"partly off the target",
         [=](DisplayList& l) {
             // Between them the shapes cross all four borders. The star at (300, 10) with radius
             // 50, for one, reaches up to y = −40, so rows and columns outside the buffer have to
             // be skipped, not written.
             l.shape(box(80, 60, {10, 10, 10, 10}), orange, at(5, 10, 20));
             l.shape(ellipse(90, 90), teal, at(320, 90));
             l.shape(box(200, 40, {}, 6), orange, at(160, 180, -5));
             l.add(star(300, 10, 50), teal, DrawingState{});
             l.add(ellipse(120, 80).path(), orange, at(0, 170));
         }},
        {"clipped",
         [=](DisplayList& l) {
             fill(l, backdrop);
             Path round;
             round.addEllipse({40, 20, 150, 140});
             DrawingState a = at(110, 80, 15);
             a.clip = std::make_shared<const Path>(round);
             l.shape(box(120, 90, {16, 16, 16, 16}), orange, a);
             DrawingState b;
             // The same clip object under another matrix. With the unclipped ellipse and the
             // second clip that follow, the canvas has to keep a clip, drop it and replace it
             // within one list.
             b.clip = a.clip;
             l.add(star(115, 90, 80), Paint::solid("rgba(40, 90, 220, 0.6)"), b, true);
             l.shape(ellipse(60, 60), teal, at(290, 160)); // unclipped between clipped draws
             Path slanted = star(250, 90, 90);
             DrawingState c = at(250, 90, 10);
             c.clip = std::make_shared<const Path>(slanted);
             l.shape(ellipse(110, 70, 8), teal, c);
             // Only the matrix is reset; the slanted clip stays in force for the last draw.
             c.matrix = AffineTransform{};
             l.add(holed(215, 55, false), linear(), c);
         }},
        {"blended shapes",
         [=](DisplayList& l) {
             fill(l, backdrop);
             l.add(star(160, 90, 110), Paint::solid("rgba(40, 90, 220, 0.6)"), DrawingState{});
             for (std::uint32_t code = 1; code <= 18; ++code) {
                 // Lays the codes out in six columns and three rows: code 8 gives column 1 and row
                 // 1, so x = 30 + 52 = 82 and y = 30 + 60 = 90. The integer division and remainder
                 // are meant, as code is unsigned.
                 DrawingState s = at(30 + (code - 1) % 6 * 52, 30 + (code - 1) / 6 * 60, 18, 0.8);
                 s.blend = code;
                 // Odd codes draw a box and even ones an ellipse, while every third code uses the
                 // gradient, so shape and paint vary independently.
                 l.shape(code % 2 ? box(44, 34, {8, 8, 8, 8}) : ellipse(44, 40), code % 3 ? orange : linear(), s);
             }
         }},
        {"blended paths",
         [=](DisplayList& l) {
             fill(l, backdrop);
             // A translucent band behind the middle row gives some stars two layers to blend with,
             // while others meet mostly the plain backdrop.
             l.shape(box(300, 60), Paint::solid("rgba(40, 90, 220, 0.6)"), at(160, 90, 3));
             for (std::uint32_t code = 1; code <= 18; ++code) {
                 DrawingState s = at(30 + (code - 1) % 6 * 52, 30 + (code - 1) / 6 * 60, 18, 0.8);
                 s.blend = code;
                 l.add(star(0, 0, 24), code % 3 ? orange : linear(), s);
             }
         }},
        {"shape batch",
         [=](DisplayList& l) {
             fill(l, Paint::solid("#10141c"));
             // Instances of 12 floats: geometry, colour, params (kind third: −1 disc, −2 line).
             std::vector<float> shapes;
             for (int i = 0; i < 24; ++i) {
                 // Eight columns and three rows: i = 13 lands in column 5, row 1, at x = 200 and y
                 // = 80. Alpha cycles through 0.5, 0.75 and 1.
                 float x = float(i % 8) * 36 + 20, y = float(i / 8) * 50 + 30, a = 0.5f + float(i % 3) * 0.25f;
                 // Colours are multiplied by alpha beforehand: at a = 0.5 the disc is written as
                 // 0.5, 0.3, 0.1, 0.5. Discs take a centre and a radius in the first four floats,
                 // lines their two end points.
                 if (i % 2 == 0) shapes.insert(shapes.end(), {x, y, 4.0f + float(i % 5) * 3, 0, a, 0.6f * a, 0.2f * a, a,
                                                             0, 0, -1, i % 4 == 0 ? 5.0f : 0.0f});
                 else shapes.insert(shapes.end(), {x - 14, y - 9, x + 16, y + 11, 0.3f * a, 0.8f * a, a, a,
                                                   0.4f + float(i % 4) * 1.5f, 0, -2, 0});
             }
             shapes.insert(shapes.end(), {100, 100, 20, 0, 1, 1, 1, 1, 0, 0, -7, 0}); // unknown: nothing
             DrawingState s = at(20, -10, 8, 0.85, 0, 0.95, 1.05);
             l.batch(GPUBuffer::make(shapes.data(), shapes.size() * sizeof(float), GPUBufferUsage::storage), s);
         }},
        {"winding counts",
         [=](DisplayList& l) {
             fill(l, backdrop);
             // The stencil counts a clipped draw's windings in seven bits, others in eight.
             Path window;
             // The clip is wider than all the clipped squares, so it trims nothing from them and
             // only brings in the clipped way of counting.
             window.addRect({10, 10, 300, 160});
             DrawingState clipped;
             clipped.clip = std::make_shared<const Path>(window);
             auto squares = [](int count, double x, double y) {
                 Path p;
                 for (int i = 0; i < count; ++i) p.addRect({x, y, 50, 50});
                 return p;
             };
             // Counts of 127, 128 and 129 lie around 2 to the 7th, where seven bits run out. The
             // next line does the same around 256 for eight bits. The CPU canvas has to match the
             // GPU canvas on both sides of each limit.
             for (int k = 0; k < 3; ++k) l.add(squares(127 + k, 20 + 70 * k, 20), teal, clipped);
             for (int k = 0; k < 3; ++k) l.add(squares(255 + k, 20 + 70 * k, 100), orange, DrawingState{});
             // 128 windings without a clip: past the limit of seven bits but within that of eight,
             // so the two limits cannot be mixed up.
             l.add(squares(128, 230, 100), orange, DrawingState{});
         }},
        {"opening clear",
         [=](DisplayList& l) {
             l.shape(ellipse(100, 100), orange, at(60, 60));
             fill(l, teal); // covers the ellipse: drawing starts past it
             l.shape(box(70, 44, {10, 10, 10, 10}), orange, at(160, 90, 20));
             l.add(star(250, 90, 60), Paint::solid("rgba(255, 255, 255, 0.7)"), DrawingState{});
         }},
    };
}

// Writes pictures for inspection only when VELBO_TEST_PNG_DIR is set; otherwise the tests leave no
// files. Spaces in the name become dashes: "raster-fill rules-gpu" is saved as
// raster-fill-rules-gpu.png.
void save(const std::string& name, const PixelBuffer& picture) {
    const char* dir = std::getenv("VELBO_TEST_PNG_DIR");
    if (!dir) return;
    std::string file = name;
    for (char& c : file)
        if (c == ' ') c = '-';
    PNGWriter::write(std::filesystem::path(dir) / (file + ".png"), picture.bytes.data(), picture.width, picture.height,
                     picture.stride());
}

// There are no stored pictures: expected results come from the GPU canvas or from another drawing
// of the same content, so the tests build on the GPU fixture.
class RasterCanvasTest : public test::GPUTest {};

TEST_F(RasterCanvasTest, DrawsWhatTheGPUCanvasDraws) {
    // Both canvases serve all the cases in turn, so anything one case leaves behind in them can
    // show up in the next.
    MetalCanvas gpu(width, height);
    RasterCanvas cpu(width, height, 3);
    for (const CanvasCase& c : cases()) {
        DisplayList list({0, 0, width, height});
        c.build(list);
        ASSERT_TRUE(RasterCanvas::draws(list)) << c.name;
        PixelBuffer want = test::renderList(gpu, list);
        PixelBuffer got(width, height);
        std::fill(got.bytes.begin(), got.bytes.end(), std::uint8_t{0x5a}); // every pixel must be written
        cpu.draw(list, got.bytes.data(), got.stride());
        save("raster-" + c.name + "-gpu", want);
        save("raster-" + c.name + "-cpu", got);

        auto flat = test::flatDifferences(want, got, 8);
        EXPECT_TRUE(flat.empty()) << c.name << ": " << test::describe(flat);
        // Edges: within one sample's share (64) and rounding; few pixels differ at all.
        int most = 0;
        double total = 0;
        for (size_t i = 0; i < want.bytes.size(); ++i) {
            // Compares bytes, so each channel of a pixel counts by itself. The casts to int let
            // the difference go below zero before abs takes it.
            int d = std::abs(int(want.bytes[i]) - int(got.bytes[i]));
            most = std::max(most, d);
            total += d;
        }
        // The first limit bounds the worst single channel, the second the average. A picture has
        // 320 × 180 × 4 = 230400 bytes, so all differences together must stay below 115200; many
        // small edge errors fail even when none is large.
        EXPECT_LE(most, 70) << c.name;
        EXPECT_LT(total / double(want.bytes.size()), 0.5) << c.name;
    }
}

// Pieces that share or abut edges against one draw of their union (or the cover drawn
// alone): painted per sample, as on the GPU canvas, they leave no seam of what lies
// under them and nothing of what they cover.
TEST_F(RasterCanvasTest, SharedAndAbuttingEdgesLeaveNoSeamOrResidue) {
    struct Piece {
        Path path;
        Paint paint;
        bool evenOdd = false;
    };
    // Drawing pieces must give the same picture as drawing whole. clipped puts both behind the
    // lens defined below.
    struct Pair {
        std::string name;
        std::vector<Piece> pieces, whole;
        bool clipped = false;
    };
    // glass is translucent so that a strip painted twice along a shared edge would show as clearly
    // as a gap.
    Paint teal = Paint::solid("#2c7a7b"), orange = Paint::solid("#e6661a"), glass = Paint::solid("rgba(40, 90, 220, 0.6)");
    auto rect = [](double x0, double y0, double x1, double y1) {
        Path p;
        p.addRect(Rect::spanning(x0, y0, x1, y1));
        return p;
    };
    auto polygon = [](std::vector<Point> points) {
        Path p;
        p.addPolygon(points);
        return p;
    };
    // A 1-pixel frame at fractional coordinates: a rectangle less a smaller one.
    Path frame = rect(60.3, 40.6, 250.4, 140.2);
    // Drawn with the even-odd rule, which takes the inner rectangle out. The sides are one unit
    // wide but start at 60.3, so each spreads over two pixel columns or rows, all of them partly
    // covered.
    frame.addRect(Rect::spanning(61.3, 41.6, 249.4, 139.2));
    // A dodecagon and its twelve wedges from the centre.
    std::vector<Point> rim;
    // The offset of 0.1 radians keeps the twelve spokes off the horizontal and the vertical, so
    // every shared edge crosses pixels at a slant.
    for (int i = 0; i < 12; ++i)
        rim.push_back({160.2 + 70 * std::cos(i * std::numbers::pi / 6 + 0.1), 90.3 + 70 * std::sin(i * std::numbers::pi / 6 + 0.1)});
    std::vector<Piece> wedges;
    // The remainder closes the ring: the last wedge runs from rim point 11 back to point 0.
    for (int i = 0; i < 12; ++i) wedges.push_back({polygon({{160.2, 90.3}, rim[size_t(i)], rim[size_t(i + 1) % 12]}), glass});
    Point a{40.4, 30.7}, b{270.1, 50.2}, c{250.6, 160.9}, d{30.2, 140.3};
    // The split at 150.45 cuts through pixel column 150. Blending by average coverage would paint
    // 45% and then 55% of the rest, leaving 0.55 × 0.45, about 25%, of the white beneath as a
    // seam. Each entry gives the pieces first and then the whole; the outline cases lay green over
    // red, so any red left is residue.
    std::vector<Pair> pairs = {
        {"split square", {{rect(40.3, 20.6, 150.45, 160.2), teal}, {rect(150.45, 20.6, 280.7, 160.2), teal}},
         {{rect(40.3, 20.6, 280.7, 160.2), teal}}},
        {"two colours abutting", {{rect(40.3, 20.6, 150.45, 160.2), orange}, {rect(150.45, 20.6, 280.7, 160.2), teal}},
         {{rect(40.3, 20.6, 280.7, 160.2), orange}, {rect(150.45, 20.6, 280.7, 160.2), teal}}},
        {"diagonal halves", {{polygon({a, b, c}), teal}, {polygon({a, c, d}), teal}}, {{polygon({a, b, c, d}), teal}}},
        {"translucent wedges", wedges, {{polygon(rim), glass}}},
        {"outline covered", {{frame, Paint::solid("#f00"), true}, {frame, Paint::solid("#008000"), true}},
         {{frame, Paint::solid("#008000"), true}}},
        {"clipped outline covered", {{frame, Paint::solid("#f00"), true}, {frame, Paint::solid("#008000"), true}},
         {{frame, Paint::solid("#008000"), true}}, true},
        {"clipped diagonal halves", {{polygon({a, b, c}), glass}, {polygon({a, c, d}), glass}}, {{polygon({a, b, c, d}), glass}}, true},
    };
    Path lens;
    lens.addEllipse({50, 10, 220, 170});
    DrawingState inLens;
    inLens.clip = std::make_shared<const Path>(lens);
    MetalCanvas gpu(width, height);
    RasterCanvas cpu(width, height, 3);
    // Draws the pieces in order on the chosen canvas, so a later piece lies over an earlier one.
    auto drawn = [&](const std::vector<Piece>& pieces, bool clipped, bool onGPU) {
        DisplayList list({0, 0, width, height});
        Path all;
        all.addRect({0, 0, width, height});
        // White under everything makes a gap show as a light line.
        list.add(all, Paint::solid("#fff"), DrawingState{});
        for (const Piece& piece : pieces) list.add(piece.path, piece.paint, clipped ? inLens : DrawingState{}, piece.evenOdd);
        if (onGPU) return test::renderList(gpu, list);
        PixelBuffer out(width, height);
        cpu.draw(list, out.bytes.data(), out.stride());
        return out;
    };
    // The largest difference in any channel, so a seam one pixel long is enough to fail. Both
    // pictures must have the same size.
    auto furthest = [](const PixelBuffer& x, const PixelBuffer& y) {
        int most = 0;
        for (size_t i = 0; i < x.bytes.size(); ++i) most = std::max(most, std::abs(int(x.bytes[i]) - int(y.bytes[i])));
        return most;
    };
    for (const Pair& pair : pairs) {
        for (bool onGPU : {true, false}) {
            // Pieces and whole are compared on the same canvas, so ordinary edge differences
            // between the two canvases do not enter and the limit can be as low as 2.
            PixelBuffer pieces = drawn(pair.pieces, pair.clipped, onGPU), whole = drawn(pair.whole, pair.clipped, onGPU);
            save("seams-" + pair.name + (onGPU ? "-gpu" : "-cpu"), pieces);
            EXPECT_LE(furthest(pieces, whole), 2) << pair.name << (onGPU ? " on the GPU canvas" : " on the CPU canvas");
        }
        // The canvases are also held to each other, far more tightly than the limit of 70 in the
        // test of the cases above.
        EXPECT_LE(furthest(drawn(pair.pieces, pair.clipped, true), drawn(pair.pieces, pair.clipped, false)), 2) << pair.name;
    }
}

TEST_F(RasterCanvasTest, DrawsTheSamePictureOnAnyNumberOfThreads) {
    DisplayList list({0, 0, width, height});
    for (const CanvasCase& c : cases()) c.build(list);
    ASSERT_TRUE(RasterCanvas::draws(list));
    // The last argument is the number of threads, the only thing in which the two canvases differ.
    RasterCanvas one(width, height, 1), many(width, height, 4);
    PixelBuffer a(width, height), b(width, height);
    one.draw(list, a.bytes.data(), a.stride());
    many.draw(list, b.bytes.data(), b.stride());
    many.draw(list, b.bytes.data(), b.stride()); // again, over its own picture
    // Exact equality, unlike the comparisons with the GPU: dividing the work among threads must
    // not change even the rounding. As b was drawn twice, traces of the first picture would show
    // here too.
    EXPECT_EQ(a.bytes, b.bytes);
}

// RasterCanvas::draws() answers for a list as a whole: a single draw it does not support sends all
// of it to the GPU canvas.
TEST_F(RasterCanvasTest, LeavesWhatItDoesNotDrawToTheGPU) {
    Path square;
    square.addRect({20, 20, 60, 60});
    Paint fill = Paint::solid("#f00");
    std::vector<std::pair<std::string, std::function<void(DisplayList&)>>> others = {
        {"blur", [&](DisplayList& l) { l.add(square, fill, DrawingState{}, false, 6); }},
        {"backdrop", [&](DisplayList& l) { l.add(square, fill, DrawingState{}, false, 6, true); }},
        {"filter group",
         [&](DisplayList& l) {
             l.add(square, fill, DrawingState{});
             l.filterGroup(0, 0, 0.5, 0, 0);
         }},
        {"texture",
         [&](DisplayList& l) {
             GPUImageDescription d;
             d.width = d.height = 4;
             d.usage = GPUImageUsage::sampled;
             l.add(square, fill, DrawingState{}, false, 0, false, GPUImage::make(d),
                   std::vector<Float4>{Float4{0.01f, 0, 0, 1}, Float4{0, 0.01f, 0, 1}, Float4{1, 0, 0, 0}});
         }},
    };
    for (const auto& [name, build] : others) {
        DisplayList list({0, 0, width, height});
        // A plain box that the CPU canvas could draw, so a refusal must come from the draw that
        // build adds.
        list.shape(box(30, 30), fill, at(150, 90));
        build(list);
        // The list must still hold draws after building; otherwise the answer below would say
        // nothing about the feature under test.
        ASSERT_FALSE(list.draws().empty()) << name;
        EXPECT_FALSE(RasterCanvas::draws(list)) << name;
    }
    // Hidden under an opaque fill of the whole target, they are no longer drawn at all.
    DisplayList covered({0, 0, width, height});
    // The same blurred square as in the first entry above. The list has to discard it when the
    // opaque fill arrives, since with it still there the answer would be false.
    covered.add(square, fill, DrawingState{}, false, 6);
    Path all;
    all.addRect({0, 0, width, height});
    covered.add(all, Paint::solid("#123456"), DrawingState{});
    EXPECT_TRUE(RasterCanvas::draws(covered));
}

} // namespace
} // namespace velbo
