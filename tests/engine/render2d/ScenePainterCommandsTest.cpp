/*
 * Checks how JSON canvas commands become draws, first by reading the display list and then by
 * reading back pixels rendered on the GPU. The fixture splices command text into a one-node frame,
 * has the painter build a list from it, and either hands that list to the test or encodes it and
 * waits for its pixels. Geometry, colours and order are mostly checked on the list, coverage and
 * blending on pixels. Tests that use project batches or change the layer scale open a frame scope
 * on the shared resources first, because batches last only as long as that scope.
 */
#include "engine/render2d/ScenePainter.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/RenderResources.hpp"
#include "tests/engine/media/MediaFiles.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/WorldJSON.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using BGRA = std::array<std::uint8_t, 4>;

// A 320×180 stage drawn 1:1, so the commands of a stage-sized "canvas2d" node are in
// target pixels with the origin at the top-left.
class ScenePainterCommandsTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the directory exists before its
    // canonical path is taken, and it outlives the resources, canvas and painter made after it.
    test::TempDir dir;
    RenderResources resources{fs::canonical(dir.path())};
    MetalCanvas canvas{320, 180};
    ScenePainter painter{resources, canvas, {0, 0, 320, 180}};
    // Kept as a member so the decoded frame is still alive after paintNode returns its list.
    Frame frame;

    // The list of one node (JSON object text without braces) on the stage.
    const DisplayList& paintNode(const std::string& node) {
        // The scene is named "a", which is the prefix the failure tests expect in front of each
        // message.
        frame = Frame::decodeText(R"({"layers":[{"sceneId":"a","root":{)" + node + "}}]}");
        // The list comes back by reference, not as a copy. The tests finish reading one list
        // before they build the next, and new tests should keep to that.
        return painter.build(frame, 320, 180);
    }
    const DisplayList& paint(const std::string& commands) {
        return paintNode(R"("kind":"canvas2d","x":0,"y":0,"w":320,"h":180,"drawCmds":)" + commands);
    }
    // An empty result means the commands were painted without an error.
    std::string failure(const std::string& commands) {
        return errorOf([&] { paint(commands); });
    }

    // Holding the submission keeps its pixel buffer alive for as long as a test samples it.
    // Channels read back as blue, green, red, alpha, so opaque red is {0, 0, 255, 255}.
    struct Pixels {
        std::shared_ptr<FrameSubmission> submission;
        BGRA at(int x, int y) const { return submission->pixels->pixel(std::uint32_t(x), std::uint32_t(y)); }
    };
    Pixels render(const std::string& commands) { return draw(paint(commands)); }
    // The order matters: the list is encoded, encoding is closed, and finish waits for the
    // drawing. Only then are the pixels there to read.
    Pixels draw(const DisplayList& list) {
        auto submission = canvas.encodeFrame(list);
        canvas.endEncoding();
        submission->finish();
        // Checked after the wait, so every test that renders also fails on a GPU validation error,
        // even if its pixels look right.
        EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty());
        return Pixels{submission};
    }
};

const std::string red = R"("paint":{"color":"#f00"})";

// std::to_string writes plain decimals such as 10.000000, which JSON accepts as numbers.
std::string box(double x, double y, double w, double h) {
    return R"("path":{"box":[)" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h) + "]}";
}

// The extra text is pasted straight after the paint, so it has to bring its own leading comma.
std::string fill(double x, double y, double w, double h, const std::string& extra = "") {
    return R"({"op":"fill",)" + box(x, y, w, h) + "," + red + extra + "}";
}

TEST_F(ScenePainterCommandsTest, OnlyCommandsAfterTheLastClearAreDrawn) {
    const DisplayList& list = paint("[" + fill(0, 0, 10, 10) + R"(,{"op":"clear"},)" + fill(100, 50, 10, 10) + "]");
    ASSERT_EQ(list.draws().size(), 1u);
    EXPECT_EQ(list.draws()[0].region, (Rect{100, 50, 10, 10}));
    // With the clear last, nothing is left to draw and the list is empty, not an error.
    EXPECT_TRUE(paint("[" + fill(0, 0, 10, 10) + R"(,{"op":"clear"}])").draws().empty());
    EXPECT_EQ(paint(R"([{"op":"clear"},{"op":"clear"},)" + fill(0, 0, 10, 10) + "]").draws().size(), 1u);
}

TEST_F(ScenePainterCommandsTest, EveryCommandStartsFromTheListState) {
    const DisplayList& list =
        paint("[" + fill(0, 0, 10, 10, R"(,"alpha":0.5,"blend":"multiply")") + "," + fill(20, 0, 10, 10) + "]");
    ASSERT_EQ(list.draws().size(), 2u);
    // The command's alpha is folded into the colour in the first uniform, while the blend mode
    // travels beside it as a number: 0 by default, 1 for multiply, 2 for screen.
    EXPECT_EQ(list.draws()[0].uniforms[0], Paint::rgba("#f00", 0.5));
    EXPECT_EQ(list.draws()[0].blend, 1u);
    EXPECT_EQ(list.draws()[1].uniforms[0], Paint::rgba("#f00", 1));
    EXPECT_EQ(list.draws()[1].blend, 0u);
}

TEST_F(ScenePainterCommandsTest, CanvasKindsPlaceTheirCommands) {
    // "canvas2d" starts at the box's top-left corner, "canvas" at its centre.
    const std::string cmds = R"(,"x":0,"y":0,"w":100,"h":60,"drawCmds":[)" + fill(0, 0, 10, 10) + "]";
    // The 100×60 box is centred on the stage centre (160, 90), so its corner is at (160 - 50, 90 -
    // 30) = (110, 60).
    EXPECT_EQ(paintNode(R"("kind":"canvas2d")" + cmds).draws().at(0).region, (Rect{110, 60, 10, 10}));
    EXPECT_EQ(paintNode(R"("kind":"canvas")" + cmds).draws().at(0).region, (Rect{160, 90, 10, 10}));
    // Rounded corners clip the commands; square ones do not.
    EXPECT_TRUE(paintNode(R"("kind":"canvas","radii":[8])" + cmds).draws().at(0).clip);
    // The second radius is 8 here, yet no clip is expected: a non-zero entry later in the list
    // does not round the box by itself.
    EXPECT_FALSE(paintNode(R"("kind":"canvas","radii":[0, 8])" + cmds).draws().at(0).clip);
}

TEST_F(ScenePainterCommandsTest, GroupsTransformAndSkip) {
    // The first argument goes inside the group object, the second beside it on the command. The
    // result is a whole array, so it can also serve as the children of an outer group, as the
    // reset case does.
    auto group = [](const std::string& g, const std::string& extra = "") {
        return R"([{"op":"group","group":{)" + g + "}" + extra + R"(,"children":[)" + fill(0, 0, 10, 10) + "]}]";
    };
    // Scaling comes before the move: x from 0 to 10 becomes 0 to 20, then shifts by 50, while the
    // height stays 10.
    EXPECT_EQ(paint(group(R"("x":50,"y":20,"sx":2)")).draws().at(0).region, (Rect{50, 20, 20, 10}));
    // A reset returns to the canvas matrix whatever the outer groups did.
    std::string nested = R"([{"op":"group","group":{"x":100,"sx":3},"children":)" + group(R"("reset":true,"y":5)") + "}]";
    // Without the reset the outer group would give x 100 and width 30. Only the inner y of 5
    // survives.
    EXPECT_EQ(paint(nested).draws().at(0).region, (Rect{0, 5, 10, 10}));
    // A collapsed transform or no opacity draws nothing and runs no filter.
    EXPECT_TRUE(paint(group(R"("sx":0,"blur":4)")).draws().empty());
    EXPECT_TRUE(paint(group(R"("alpha":0,"blur":4)")).draws().empty());
    // The two alphas are multiplied, so 2 × 0 is still nothing to draw.
    EXPECT_TRUE(paint(group(R"("alpha":2)", R"(,"alpha":0)")).draws().empty());
    // The group's blur, scaled by the group's transform, filters what the children drew.
    const DisplayList& blurred = paint(group(R"("sx":2,"sy":0.5,"blur":3)"));
    ASSERT_EQ(blurred.draws().size(), 1u);
    // The filtered group is a single outer draw, and the child's fill sits in its nested list so
    // that the blur applies to the finished picture.
    ASSERT_TRUE(blurred.draws()[0].children);
    EXPECT_EQ(blurred.draws()[0].children->size(), 1u);
    // The factor used is 2, as 3 × 2 = 6 halves to 3. Neither the vertical 0.5 nor the average of
    // the two scales would give this value.
    EXPECT_DOUBLE_EQ(blurred.draws()[0].blur, 3.0); // radius 6, standard deviation 3
    // The group's alpha multiplies the command's, its blend replaces it; its clip clips.
    const DisplayList& styled =
        paint(group(R"("alpha":0.5,"blend":"screen","clip":{"circle":[5,5,4]})", R"(,"alpha":0.5,"blend":"multiply")"));
    ASSERT_EQ(styled.draws().size(), 1u);
    EXPECT_EQ(styled.draws()[0].uniforms[0], Paint::rgba("#f00", 0.25));
    EXPECT_EQ(styled.draws()[0].blend, 2u);
    EXPECT_TRUE(styled.draws()[0].clip);
    // A group with neither settings nor children is accepted and draws nothing.
    EXPECT_EQ(paint(R"([{"op":"group"}])").draws().size(), 0u);
}

TEST_F(ScenePainterCommandsTest, FillsAndStrokes) {
    // Stroke outline, shadow below, blur on the draw.
    const DisplayList& list = paint(
        R"([{"op":"stroke",)" + box(100, 50, 20, 20) + "," + red +
        R"(,"lineWidth":4,"shadow":{"color":"#000","ox":10},"blur":2},{"op":"fill",)" + box(0, 0, 10, 10) + "," + red + "}]");
    ASSERT_EQ(list.draws().size(), 3u);
    // The 4-wide stroke reaches 2 beyond the box, giving (98, 48, 24, 24), and the shadow's offset
    // moves that by 10 in x. The command's blur adds no margin to the shadow's region.
    EXPECT_EQ(list.draws()[0].region, (Rect{108, 48, 24, 24})); // the shadow, offset
    EXPECT_EQ(list.draws()[0].uniforms[0], Paint::rgba("#000", 1));
    // A blur of 2 is stored as a deviation of 1, and the margin in the region below is three times
    // that.
    EXPECT_DOUBLE_EQ(list.draws()[1].blur, 1.0);
    EXPECT_EQ(list.draws()[1].region, (Rect{95, 45, 30, 30})); // 2 of stroke and 3 of blur margin
    // The following fill has no blur of its own and must not inherit the stroke's.
    EXPECT_DOUBLE_EQ(list.draws()[2].blur, 0.0);
}

TEST_F(ScenePainterCommandsTest, EvenOddRuleLeavesTheStarsHole) {
    const std::string star = R"("path":{"d":"M 60 10 L 90 100 L 15 45 L 105 45 L 30 100 Z"},)" + red;
    Pixels p = render(R"([{"op":"fill",)" + star + R"(,"rule":"evenodd"},)"
                      R"({"op":"group","group":{"x":150},"children":[{"op":"fill",)" + star + R"(,"rule":"even-odd"}]}])");
    // The middle of the star is wound twice, so the even-odd rule leaves it empty; the arm tip
    // sampled next is wound once and is filled.
    EXPECT_EQ(p.at(60, 58), (BGRA{0, 0, 0, 0}));
    EXPECT_EQ(p.at(60, 30), (BGRA{0, 0, 255, 255}));
    // The same centre point moved by the group's 150. The spelling "even-odd" is not recognised
    // and is not an error either, so the double winding counts as inside.
    EXPECT_EQ(p.at(210, 58), (BGRA{0, 0, 255, 255})); // any other rule fills solid
}

TEST_F(ScenePainterCommandsTest, TextPaints) {
    // Collects the first uniform of each draw in painting order, so one comparison checks colours,
    // count and stacking. The colours are copied out, so they do not depend on the list.
    auto draws = [&](const std::string& extra) {
        const DisplayList& list = paint(R"([{"op":"text","text":"Hi","x":20,"y":40)" + extra + "}]");
        std::vector<Float4> colours;
        for (const auto& draw : list.draws()) colours.push_back(draw.uniforms.at(0));
        return colours;
    };
    // With neither paint given, the text is filled in white.
    EXPECT_EQ(draws(""), (std::vector<Float4>{Paint::rgba("#fff", 1)}));
    // A stroke paint alone switches that default fill off: one blue draw, no white one.
    EXPECT_EQ(draws(R"(,"strokePaint":{"color":"#00f"})"), (std::vector<Float4>{Paint::rgba("#00f", 1)}));
    // The shadow is drawn once, below both, then the stroke, then the fill over it.
    EXPECT_EQ(draws(R"(,"strokePaint":{"color":"#00f"},"paint":{"color":"#f00"},"shadow":{"color":"#000"})"),
              (std::vector<Float4>{Paint::rgba("#000", 1), Paint::rgba("#00f", 1), Paint::rgba("#f00", 1)}));
    EXPECT_TRUE(paint(R"([{"op":"text"}])").draws().empty());
}

// 256×256: red top-left, blue top-right, green bottom half.
const std::string quad = R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256">)"
                         R"(<rect x="0" y="0" width="128" height="128" fill="#f00"/><rect x="128" y="0" width="128" height="128" fill="#00f"/>)"
                         R"(<rect x="0" y="128" width="256" height="128" fill="#0f0"/></svg>)";

TEST_F(ScenePainterCommandsTest, ImagesPlaceAndCrop) {
    dir.write("quad.svg", quad);
    const BGRA r{0, 0, 255, 255}, g{0, 255, 0, 255}, b{255, 0, 0, 255}, none{0, 0, 0, 0};
    Pixels p = render(R"([{"op":"image","imgSrc":"quad.svg","dx":0,"dy":0,"dw":100,"dh":100,"sx":128,"sy":0,"sw":128,"sh":128},)"
                      R"({"op":"image","imgSrc":"quad.svg","dx":150,"dy":-120}])");
    // The crop's blue square fills (0, 0, 100, 100); the rest of the stretched image is clipped away.
    EXPECT_EQ(p.at(3, 3), b);
    // Sampling near opposite corners shows that the blue quarter alone was stretched over the
    // whole 100×100 target.
    EXPECT_EQ(p.at(96, 96), b);
    EXPECT_EQ(p.at(50, 104), none);
    EXPECT_EQ(p.at(104, 50), none);
    // Without a size the image keeps its natural size from (dx, dy).
    EXPECT_EQ(p.at(153, 3), r);
    // The image covers x 150 to 406 and y -120 to 136. Its colours change at x 278 and y 8, so
    // this point is blue, and green ends between the next two samples.
    EXPECT_EQ(p.at(300, 3), b);
    EXPECT_EQ(p.at(200, 132), g);
    EXPECT_EQ(p.at(200, 140), none);
    EXPECT_EQ(p.at(146, 50), none);
}

TEST_F(ScenePainterCommandsTest, NegativeSizesPlaceUnflipped) {
    dir.write("quad.svg", quad);
    const BGRA r{0, 0, 255, 255}, g{0, 255, 0, 255}, b{255, 0, 0, 255};
    // A negative size moves the box's origin without mirroring the picture: dx 100 with dw -100
    // covers 0 to 100. The third and fourth commands check the same for a cropped image and a
    // cached layer.
    Pixels p = render(R"([{"op":"image","imgSrc":"quad.svg","dx":100,"dy":0,"dw":-100,"dh":100},)"
                      R"({"op":"image","imgSrc":"quad.svg","dx":300,"dy":170,"dw":-100,"dh":-100},)"
                      R"({"op":"image","imgSrc":"quad.svg","dx":160,"dy":100,"dw":-40,"dh":40,"sx":0,"sy":0,"sw":256,"sh":128},)"
                      R"({"op":"cachedLayer","layerKey":"halves","sw":20,"sh":10,"dx":320,"dy":150,"dw":-40,"dh":20,"children":[)" +
                      fill(0, 0, 10, 10) + R"(,{"op":"fill",)" + box(10, 0, 10, 10) + R"(,"paint":{"color":"#00f"}}]}])");
    struct Case { int x, y; BGRA colour; };
    // Red is expected on the left and blue on the right in every box; a mirrored picture would
    // swap them.
    for (const Case& c : {Case{3, 3, r}, Case{97, 3, b}, Case{50, 97, g},        // (0, 0, 100, 100)
                          Case{203, 73, r}, Case{297, 73, b}, Case{250, 167, g},  // (200, 70, 100, 100)
                          Case{122, 120, r}, Case{158, 120, b},                   // the top half in (120, 100, 40, 40)
                          Case{285, 160, r}, Case{315, 160, b}})                  // the layer in (280, 150, 40, 20)
        EXPECT_EQ(p.at(c.x, c.y), c.colour) << c.x << ", " << c.y;
}

TEST_F(ScenePainterCommandsTest, NaturalSizeImageNodesHangFromTheirOrigin) {
    dir.write("quad.svg", quad);
    // The stage's centre is (160, 90): the image's top-left corner goes there.
    Pixels p = draw(paintNode(R"("kind":"img","x":0,"y":0,"w":0,"h":0,"src":"quad.svg")"));
    // At natural size the image spans 256 pixels from (160, 90), so red gives way to blue at x
    // 288. The last two samples lie just outside its left and top edges.
    EXPECT_EQ(p.at(163, 93), (BGRA{0, 0, 255, 255}));
    EXPECT_EQ(p.at(300, 93), (BGRA{255, 0, 0, 255}));
    EXPECT_EQ(p.at(157, 93), (BGRA{0, 0, 0, 0}));
    EXPECT_EQ(p.at(163, 87), (BGRA{0, 0, 0, 0}));
}

TEST_F(ScenePainterCommandsTest, EmojiTextIsDrawnInColour) {
    // ❤️ at 80 px: the colour glyph is red, whatever the text's own paint.
    Pixels p = render(R"([{"op":"text","text":"❤️","font":"80px Inter","x":100,"y":90,"baseline":"middle","paint":{"color":"#fff"}}])");
    // The thresholds are loose because the glyph's shading and soft edges vary. No white pixel at
    // all shows that the text's own paint was not used for the glyph.
    int reds = 0, whites = 0;
    for (int y = 40; y < 140; ++y)
        for (int x = 90; x < 200; ++x) {
            BGRA c = p.at(x, y);
            reds += c[2] > 150 && c[1] < 80 && c[0] < 80;
            whites += c[0] > 200 && c[1] > 200 && c[2] > 200;
        }
    EXPECT_GT(reds, 500);
    EXPECT_EQ(whites, 0);
}

TEST_F(ScenePainterCommandsTest, VideoFramesAtTheirNaturalSize) {
    // The clip is made on the spot by ffmpeg: one second of plain blue, 64×48.
    test::ffmpeg(dir.path() / "clip.mp4", "-f lavfi -i color=c=blue:size=64x48:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p");
    Pixels p = render(R"([{"op":"video","imgSrc":"clip.mp4","dx":10,"dy":20,"videoTime":0.5},)"
                      R"({"op":"video","imgSrc":"clip.mp4","dx":100,"dy":20,"dw":128,"dh":24}])");
    // Video coding does not keep the colour exact, so blue is tested within limits, but the frame
    // must be fully opaque.
    auto blue = [](BGRA c) { return c[0] > 200 && c[1] < 40 && c[2] < 40 && c[3] == 255; };
    EXPECT_TRUE(blue(p.at(12, 22)));
    // At natural size the frame ends at (74, 68), so this point is just inside and x 76 is
    // outside.
    EXPECT_TRUE(blue(p.at(72, 66)));
    EXPECT_EQ(p.at(76, 40), (BGRA{0, 0, 0, 0}));
    // The second command stretches the frame to 128×24, ending at (228, 44).
    EXPECT_TRUE(blue(p.at(225, 42)));
    EXPECT_EQ(p.at(150, 46), (BGRA{0, 0, 0, 0}));
}

// The instances of a batch draw, as the floats of its buffer.
std::vector<float> instances(const DisplayList::Draw& draw) {
    // EXPECT, not ASSERT, because ASSERT returns without a value and cannot be used in a function
    // that returns one. The next line therefore guards the null buffer itself.
    EXPECT_TRUE(draw.batch);
    if (!draw.batch) return {};
    std::vector<float> values(draw.batch->size() / sizeof(float));
    std::memcpy(values.data(), draw.batch->contents(), draw.batch->size());
    return values;
}

TEST_F(ScenePainterCommandsTest, DiscsAndLinesBecomeOneBatch) {
    const DisplayList& lines = paint(
        R"([{"op":"discs","discs":[],"lines":[{"x0":0,"y0":10,"x1":100,"y1":10,"w":4,"c":"#0f0"},{"x0":0,"y0":50,"x1":0,"y1":90,"w":2,"c":"#f00"}]}])");
    ASSERT_EQ(lines.draws().size(), 1u);
    // Each shape takes 12 floats. A line stores its two end points, its colour, half its width and
    // the marker -2, so width 4 appears as 2.
    EXPECT_EQ(instances(lines.draws()[0]),
              (std::vector<float>{0, 10, 100, 10, 0, 1, 0, 1, 2, 0, -2, 0, 0, 50, 0, 90, 1, 0, 0, 1, 1, 0, -2, 0}));
    // Discs first, then lines; empty shapes are skipped; the alpha stays in the draw.
    const DisplayList& discs = paint(
        R"j([{"op":"lines","alpha":0.5,"lines":[{"x0":0,"y0":0,"x1":9,"y1":9,"w":3,"c":"#00f"},{"x0":0,"y0":0,"x1":9,"y1":9,"w":0,"c":"#f00"}],"discs":[{"x":50,"y":50,"r":10,"c":"rgba(255,0,0,0.5)","s":2},{"x":0,"y":0,"r":0,"c":"#f00"}]}])j");
    ASSERT_EQ(discs.draws().size(), 1u);
    // Colours are premultiplied: red at half alpha becomes 0.5, 0, 0, 0.5. Discs carry the radius
    // twice, the marker -1 and their "s" last. Two of the four shapes have no size, leaving 24
    // floats.
    EXPECT_EQ(instances(discs.draws()[0]),
              (std::vector<float>{50, 50, 10, 10, 0.5, 0, 0, 0.5, 0, 0, -1, 2, 0, 0, 9, 9, 0, 0, 1, 1, 1.5, 0, -2, 0}));
    EXPECT_EQ(discs.draws()[0].uniforms[0][3], 0.5f);
    EXPECT_TRUE(paint(R"([{"op":"discs","discs":[{"x":1,"y":1,"r":0,"c":"#f00"}]}])").draws().empty());
}

TEST_F(ScenePainterCommandsTest, ShapeBatchesDrawDiscsAndLines) {
    Pixels pixels = render(
        R"([{"op":"discs","discs":[{"x":50,"y":50,"r":20,"c":"#f00"},{"x":150,"y":50,"r":20,"c":"#00f","s":4}],"lines":[{"x0":10,"y0":120,"x1":200,"y1":120,"w":10,"c":"#0f0"}]},)"
        R"({"op":"group","group":{"x":250,"y":100,"sx":2,"sy":2,"alpha":0.5},"children":[{"op":"discs","discs":[{"x":10,"y":10,"r":8,"c":"#fff"}]}]}])");
    EXPECT_EQ(pixels.at(50, 50), (BGRA{0, 0, 255, 255}));
    EXPECT_EQ(pixels.at(50, 35), (BGRA{0, 0, 255, 255}));
    EXPECT_EQ(pixels.at(50, 25), (BGRA{0, 0, 0, 0}));
    EXPECT_EQ(pixels.at(73, 50), (BGRA{0, 0, 0, 0}));
    // The disc with "s" set to 4 is still solid at its centre.
    EXPECT_EQ(pixels.at(150, 50), (BGRA{255, 0, 0, 255}));
    EXPECT_EQ(pixels.at(100, 120), (BGRA{0, 255, 0, 255}));
    EXPECT_EQ(pixels.at(100, 114), (BGRA{0, 0, 0, 0}));
    // The line starts at x 10 and is 10 wide, so a round or square cap would cover this pixel.
    // Ends are cut flat.
    EXPECT_EQ(pixels.at(5, 120), (BGRA{0, 0, 0, 0}));
    EXPECT_EQ(pixels.at(205, 120), (BGRA{0, 0, 0, 0}));
    // Scaled by the group: radius 16 around (270, 120), at half opacity.
    EXPECT_NEAR(pixels.at(270, 120)[0], 128, 1);
    // The disc reaches y 136, so 133 is inside and 138 is not. Half of 255 is 127.5, hence the
    // tolerance of 1.
    EXPECT_NEAR(pixels.at(270, 133)[3], 128, 1);
    EXPECT_EQ(pixels.at(270, 138)[3], 0);
}

TEST_F(ScenePainterCommandsTest, ShapeBatchesBlendAndClip) {
    // Multiply over white keeps the disc's colour; the clip cuts the right disc in half.
    Pixels pixels = render(
        R"([{"op":"fill","path":{"box":[0,0,320,180]},"paint":{"color":"#fff"}},)"
        R"({"op":"discs","blend":"multiply","discs":[{"x":40,"y":40,"r":20,"c":"#f00"}]},)"
        R"({"op":"group","group":{"clip":{"box":[0,0,150,180]}},"children":[{"op":"discs","discs":[{"x":150,"y":40,"r":20,"c":"#00f"}]}]}])");
    // White multiplied by red is red, so blending leaves the disc's own colour.
    EXPECT_EQ(pixels.at(40, 40), (BGRA{0, 0, 255, 255}));
    EXPECT_EQ(pixels.at(140, 40), (BGRA{255, 0, 0, 255}));
    // Inside the disc, which spans x 130 to 170, but past the clip's edge at 150, so the white
    // fill shows.
    EXPECT_EQ(pixels.at(160, 40), (BGRA{255, 255, 255, 255}));
}

TEST_F(ScenePainterCommandsTest, BatchesAndRecordsOfTheProject) {
    ShapeBatches& batches = resources.batches();
    {
        // Batches added below can be drawn while this scope is open; the check after the block
        // shows that index 0 is gone once it closes.
        FrameScope drawn = resources.frame(FrameSettings{1.0});
        float disc[12] = {20, 20, 10, 10, 1, 1, 1, 1, 0, 0, -1, 0};
        // Adding returns the index that commands use to name the batch, counted from 0.
        ASSERT_EQ(batches.addShapes(disc, sizeof disc), 0);
        // A red rectangle, then a blue stroke of an open triangle contour.
        ASSERT_EQ(batches.addRecords({1, 0, 1, 1, 0, 1, 100, 10, 40, 30, 2, 2, 1, 1, 4, 3, 1, 10, 4, 27, 3, 200, 10, 240, 10, 240, 50}), 0);
        // The records hold only numbers; colours and other texts come from the command's own
        // strings.
        Pixels pixels = render(R"([{"op":"batch","batch":0},{"op":"records","batch":0,"strings":["#f00","","#00f","round"]}])");
        EXPECT_EQ(pixels.at(20, 20), (BGRA{255, 255, 255, 255}));
        EXPECT_EQ(pixels.at(120, 25), (BGRA{0, 0, 255, 255}));
        EXPECT_EQ(pixels.at(240, 30), (BGRA{255, 0, 0, 255}));
        EXPECT_EQ(pixels.at(220, 10), (BGRA{255, 0, 0, 255}));
        // This point lies exactly on the line from (240, 50) back to (200, 10), so it would be
        // blue if the contour were closed.
        EXPECT_EQ(pixels.at(220, 30), (BGRA{0, 0, 0, 0}));
        // The rectangle is cut short after two of its numbers. Adding it succeeds, and the fault
        // is reported only when the records are drawn.
        ASSERT_EQ(batches.addRecords({1, 0, 1, 1, 0, 1, 0, 0}), 1);
        EXPECT_EQ(failure(R"([{"op":"records","batch":1,"strings":["#f00",""]}])"), "a: Invalid canvas record");
        // Shapes and records are numbered separately: records 1 exists by now, but only one shape
        // batch does.
        EXPECT_EQ(failure(R"([{"op":"batch","batch":1}])"), "a: Missing Canvas batch");
        EXPECT_EQ(failure(R"([{"op":"records","batch":2}])"), "a: Missing Canvas records");
        EXPECT_EQ(failure(R"([{"op":"records","batch":-1}])"), "a: Missing Canvas records");
    }
    EXPECT_EQ(failure(R"([{"op":"batch","batch":0}])"), "a: Missing Canvas batch");
}

TEST_F(ScenePainterCommandsTest, CachedLayersAreDrawnOnceAndReused) {
    const std::string layer =
        R"({"op":"cachedLayer","layerKey":"title","sw":40,"sh":20,"dx":10,"dy":10,"children":[{"op":"fill","path":{"box":[0,0,20,20]},"paint":{"color":"#0f0"}}]})";
    {
        FrameScope drawn = resources.frame(FrameSettings{1.0});
        Pixels first = render("[" + layer + "]");
        EXPECT_EQ(first.at(20, 20), (BGRA{0, 255, 0, 255}));
        // Inside the 40-wide layer, but its child fills only the left 20, so the rest stays
        // transparent.
        EXPECT_EQ(first.at(40, 20), (BGRA{0, 0, 0, 0}));
        EXPECT_EQ(first.at(5, 5), (BGRA{0, 0, 0, 0}));
        ASSERT_TRUE(resources.layers().texture("title"));
        EXPECT_EQ(resources.layers().texture("title")->width(), 40u);
    }
    {
        // From the cache: no children needed, drawn twice and stretched.
        FrameScope drawn = resources.frame(FrameSettings{1.0});
        Pixels second = render(
            R"([{"op":"cachedLayer","layerKey":"title","sw":40,"sh":20,"dx":10,"dy":10},{"op":"cachedLayer","layerKey":"title","sw":40,"sh":20,"dx":100,"dy":100,"dw":80,"dh":40}])");
        EXPECT_EQ(second.at(20, 20), (BGRA{0, 255, 0, 255}));
        // The second copy is stretched to twice its size, so the green half covers x 100 to 140
        // and the empty half runs on to 180.
        EXPECT_EQ(second.at(130, 120), (BGRA{0, 255, 0, 255}));
        EXPECT_EQ(second.at(150, 120), (BGRA{0, 0, 0, 0}));
    }
    {
        // Another scale is another entry.
        FrameScope drawn = resources.frame(FrameSettings{2.0});
        // The lookup goes by the current frame's scale as well as the key, so the layer made at
        // 1.0 is not found at 2.0. Without children it cannot be made anew, which gives the error
        // below.
        EXPECT_FALSE(resources.layers().texture("title"));
        EXPECT_EQ(failure(R"([{"op":"cachedLayer","layerKey":"title","sw":40,"sh":20}])"), "a: Missing layer data title");
    }
    FrameScope drawn = resources.frame(FrameSettings{1.0});
    // Drawing at another scale did not push out the first entry.
    EXPECT_TRUE(resources.layers().texture("title"));

    // A fractional width still makes a one-pixel layer.
    render(R"([{"op":"cachedLayer","layerKey":"thin","sw":0.2,"sh":3,"children":[]}])");
    EXPECT_EQ(resources.layers().texture("thin")->width(), 1u);
}

TEST_F(ScenePainterCommandsTest, Failures) {
    // The message is written without the scene's prefix, which the loop adds.
    struct Case {
        std::string commands;
        std::string message;
    };
    // Some cases fix which check speaks first. A colour is refused even at alpha 0, where nothing
    // would show. A layer with a zero size is a missing cached layer, while one with a good size
    // but no children is missing its data.
    const Case cases[] = {
        {R"([{"op":"fill",)" + box(0, 0, 1, 1) + "}]", "Missing fill path or paint"},
        {R"([{"op":"stroke",)" + red + "}]", "Missing stroke path or paint"},
        {R"([{"op":"fill","path":{},)" + red + "}]", "Invalid Canvas path"},
        {R"([{"op":"ribbon","ribbonPts":[[0,0],[10,10]],)" + red + "}]", "Incomplete ribbon"},
        {R"([{"op":"Fill"}])", "Unsupported Canvas command Fill"},
        {R"([{"op":"fill","blend":"Normal"}])", "Unsupported blend mode Normal"},
        {R"([{"op":"group","group":{"blend":"nope"}}])", "Unsupported blend mode nope"},
        {R"([{"op":"discs","discs":[{"x":0,"y":0,"r":1,"c":"bogus"}],"alpha":0}])", "Unsupported color bogus"},
        {R"([{"op":"video","imgSrc":"../outside.mp4"}])", "Path escapes project: outside.mp4"},
        {R"([{"op":"records","batch":0}])", "Missing Canvas records"},
        {R"([{"op":"records"}])", "Missing Canvas records"},
        {R"([{"op":"batch","batch":0}])", "Missing Canvas batch"},
        {R"([{"op":"batch"}])", "Missing Canvas batch"},
        {R"([{"op":"cachedLayer","layerKey":"k","sw":1,"sh":1}])", "Missing layer data k"},
        {R"([{"op":"cachedLayer","layerKey":"k","sw":0,"sh":1}])", "Missing cached layer k"},
        {R"([{"op":"cachedLayer","sw":1,"sh":1}])", "Missing cached layer "},
        {R"([{"op":"cachedLayer","layerKey":"k","sw":20000,"sh":1,"children":[]}])", "Invalid layer dimensions"},
        {R"([{"op":"gpuTarget","gpuTargetId":1,"dw":1,"dh":1}])", "Missing GPU output 1"},
        {R"([{"op":"gpuTarget","dw":1,"dh":1}])", "Invalid GPU target"},
        {R"([{"op":"gpuTarget","gpuTargetId":1,"dh":1}])", "Invalid GPU target"},
        {R"([{"op":"gpuTarget","gpuTargetId":1,"dw":1}])", "Invalid GPU target"},
        {R"([{"op":"scene3d","scene3d":)" + test::WorldJSON::minimalText() + R"(,"dw":1,"dh":1}])",
         "scene3d is not available in this build"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.commands), "a: " + c.message) << c.commands;
    // A failure ends the list; a failure before the last clear is never reached.
    EXPECT_EQ(failure(R"([{"op":"Fill"},{"op":"clear"}])"), "");
}

} // namespace
} // namespace velbo

namespace velbo {
namespace {

TEST_F(ScenePainterCommandsTest, ColourGlyphsUploadOncePerCachedLine) {
    // The escapes are decoded by the JSON reader, not by C++, as this is a raw string. The last
    // two form one surrogate pair, so the text holds two emoji.
    const std::string emoji = R"("kind":"txt","x":0,"y":0,"w":200,"h":60,"fontSize":40,"text":"\u2728\ud83c\udfac")";
    const DisplayList& first = paintNode(emoji);
    EXPECT_EQ(first.draws().size(), 2u); // one textured draw per emoji
    // The uploads are encoded while the list is built, one pass per glyph, before anything is
    // drawn.
    EXPECT_EQ(canvas.passes().size(), 2u);
    // Closes the first build's passes, so the final check counts only what the second build adds.
    canvas.endEncoding();
    paintNode(emoji);
    EXPECT_TRUE(canvas.passes().empty()); // the same line again: no new uploads
}

} // namespace
} // namespace velbo
