#include "engine/render2d/MetalCanvas.hpp"

#include "engine/gpu/GPUDevice.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

Path rect(double x, double y, double w, double h) {
    Path p;
    p.addRect({x, y, w, h});
    return p;
}

using BGRA = std::array<std::uint8_t, 4>;

struct Frame {
    std::shared_ptr<FrameSubmission> submission;
    BGRA at(int x, int y) const { return submission->pixels->pixel(std::uint32_t(x), std::uint32_t(y)); }
};

Frame render(MetalCanvas& canvas, const DisplayList& list) {
    auto submission = canvas.encodeFrame(list);
    canvas.endEncoding();
    submission->finish();
    EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty());
    return Frame{submission};
}

class MetalCanvasTest : public ::testing::Test {
protected:
    MetalCanvas canvas{64, 32};
    DisplayList list{{0, 0, 64, 32}};
};

TEST_F(MetalCanvasTest, EmptyListGivesATransparentFrame) {
    Frame f = render(canvas, list);
    EXPECT_EQ(f.at(0, 0), (BGRA{0, 0, 0, 0}));
    EXPECT_EQ(f.at(63, 31), (BGRA{0, 0, 0, 0}));
}

TEST_F(MetalCanvasTest, FillsPathsWithWindingOrParity) {
    Path twice = rect(0, 0, 16, 16);
    twice.addPath(rect(0, 0, 16, 16));
    Path shifted = twice;
    list.add(twice, Paint::solid("#f00"), DrawingState{}, false);
    DrawingState right;
    right.matrix = AffineTransform::translation(32, 0);
    list.add(twice, Paint::solid("#00f"), right, true);
    Frame f = render(canvas, list);
    EXPECT_EQ(f.at(8, 8), (BGRA{0, 0, 255, 255}));  // non-zero: the whole square
    EXPECT_EQ(f.at(40, 8), (BGRA{0, 0, 0, 0}));     // even-odd: two layers cancel
    EXPECT_EQ(f.at(20, 8), (BGRA{0, 0, 0, 0}));
}

TEST_F(MetalCanvasTest, PremultipliedOverAndAntialiasedEdges) {
    list.add(rect(0, 0, 64, 32), Paint::solid("#fff"), DrawingState{});
    DrawingState half;
    half.alpha = 0.5;
    list.add(rect(10.5, 0, 20, 32), Paint::solid("#000"), half);
    Frame f = render(canvas, list);
    EXPECT_EQ(f.at(2, 2), (BGRA{255, 255, 255, 255}));
    BGRA mid = f.at(20, 10);
    EXPECT_NEAR(mid[0], 128, 1);
    EXPECT_EQ(mid[3], 255);
    BGRA edge = f.at(10, 10); // half covered by the half-black rectangle
    EXPECT_GT(edge[0], mid[0]);
    EXPECT_LT(edge[0], 255);
}

TEST_F(MetalCanvasTest, ClipsKeepTheirMarkAcrossDraws) {
    auto clip = std::make_shared<const Path>(rect(0, 0, 32, 32));
    DrawingState clipped;
    clipped.clip = clip;
    list.add(rect(16, 0, 32, 16), Paint::solid("#0f0"), clipped);
    list.add(rect(16, 16, 32, 16), Paint::solid("#00f"), clipped);
    list.add(rect(40, 0, 8, 32), Paint::solid("#f00"), DrawingState{}); // unclipped: erases the mark first
    Frame f = render(canvas, list);
    EXPECT_EQ(f.at(20, 8), (BGRA{0, 255, 0, 255}));
    EXPECT_EQ(f.at(20, 24), (BGRA{255, 0, 0, 255}));
    EXPECT_EQ(f.at(36, 8), (BGRA{0, 0, 0, 0})); // outside the clip
    EXPECT_EQ(f.at(44, 8), (BGRA{0, 0, 255, 255}));
}

TEST_F(MetalCanvasTest, LinearGradientRunsAcrossTheBounds) {
    Paint paint;
    paint.stops = std::vector<Paint::Stop>{{0.0, std::nullopt, std::string("#000"), std::nullopt},
                                           {1.0, std::nullopt, std::string("#fff"), std::nullopt}};
    list.add(rect(0, 0, 64, 32), paint, DrawingState{});
    Frame f = render(canvas, list);
    EXPECT_LT(f.at(1, 16)[0], 10);
    EXPECT_NEAR(f.at(32, 16)[0], 128, 4);
    EXPECT_GT(f.at(62, 16)[0], 245);
}

TEST_F(MetalCanvasTest, BlendModesReadTheDestination) {
    list.add(rect(0, 0, 64, 32), Paint::solid("#808080"), DrawingState{});
    DrawingState multiply;
    multiply.blend = 1;
    list.add(rect(0, 0, 32, 32), Paint::solid("#ff0000"), multiply);
    DrawingState screen;
    screen.blend = 2;
    list.add(rect(32, 0, 32, 32), Paint::solid("#ff0000"), screen);
    Frame f = render(canvas, list);
    BGRA m = f.at(16, 16), s = f.at(48, 16);
    EXPECT_NEAR(m[2], 128, 1); // red: 1 × 0.5
    EXPECT_NEAR(m[1], 0, 1);   // green: 0 × 0.5
    EXPECT_NEAR(s[2], 255, 1); // red: 1 + 0.5 − 0.5
    EXPECT_NEAR(s[1], 128, 1); // green: 0 + 0.5 − 0
}

TEST_F(MetalCanvasTest, BlurSpreadsBeyondThePath) {
    list.add(rect(24, 8, 16, 16), Paint::solid("#fff"), DrawingState{}, false, 8); // σ = 4
    Frame f = render(canvas, list);
    BGRA centre = f.at(32, 16), near = f.at(21, 16), far = f.at(4, 16);
    EXPECT_GT(centre[3], 200);
    EXPECT_GT(near[3], 10);  // the spread outside the square
    EXPECT_LT(near[3], centre[3]);
    EXPECT_EQ(far[3], 0);
}

TEST_F(MetalCanvasTest, FilterGroupsGradeTheirTile) {
    list.add(rect(0, 0, 32, 32), Paint::solid("#f00"), DrawingState{});
    list.filterGroup(0, 0, 0, 0, 0); // saturation 0: grey
    list.add(rect(32, 0, 32, 32), Paint::solid("#f00"), DrawingState{});
    Frame f = render(canvas, list);
    BGRA grey = f.at(16, 16), red = f.at(48, 16);
    EXPECT_NEAR(grey[0], grey[2], 1);
    EXPECT_NEAR(grey[1], grey[2], 1);
    EXPECT_GT(grey[2], 20);
    EXPECT_EQ(red, (BGRA{0, 0, 255, 255}));
}

TEST_F(MetalCanvasTest, BackdropShowsWhatLiesBehindBlurred) {
    list.add(rect(0, 0, 32, 32), Paint::solid("#fff"), DrawingState{});
    list.add(rect(16, 0, 32, 32), Paint::solid("#fff"), DrawingState{}, false, 8, true);
    Frame f = render(canvas, list);
    BGRA inside = f.at(24, 16), right = f.at(44, 16), outside = f.at(56, 16);
    EXPECT_GT(inside[3], 200);       // over the white square
    EXPECT_LT(right[3], inside[3]);  // the blurred edge fades inside the backdrop's path
    EXPECT_EQ(outside[3], 0);        // nothing beyond the backdrop's path
}

} // namespace
} // namespace velbo
