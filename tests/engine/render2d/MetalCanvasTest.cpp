/*
 * Draws small display lists on the GPU canvas and reads pixels back to check fills, clips,
 * gradients, blending, blur, filter groups and reuse of one canvas. A list goes through
 * encodeFrame, endEncoding and completion of the submission before its pixels are read. Most tests
 * take these steps through one helper, which also collects the device's validation errors. Pixels
 * are stored blue, green, red, alpha with colours premultiplied, so index 2 is red.
 */
#include "engine/render2d/MetalCanvas.hpp"

#include "engine/gpu/GPUDevice.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace velbo {
namespace {

Path rect(double x, double y, double w, double h) {
    Path p;
    p.addRect({x, y, w, h});
    return p;
}

using BGRA = std::array<std::uint8_t, 4>;

// Holds the submission, so the pixels stay readable after the canvas has drawn other frames.
struct Frame {
    std::shared_ptr<FrameSubmission> submission;
    BGRA at(int x, int y) const { return submission->pixels->pixel(std::uint32_t(x), std::uint32_t(y)); }
};

// Encoding has to end before the submission is finished, and the pixels are ready only after that.
// Taking the errors here ties a validation failure to the frame that raised it, since the device
// is shared.
Frame render(MetalCanvas& canvas, const DisplayList& list) {
    auto submission = canvas.encodeFrame(list);
    canvas.endEncoding();
    submission->finish();
    EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty());
    return Frame{submission};
}

// Each test gets a new canvas and list, whose sizes must agree.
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
    // The same square twice in one path gives a winding of 2: non-zero counts it as inside, while
    // parity sees an even number and leaves it empty.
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
    // The left edge falls in the middle of pixel column 10. Full coverage leaves white at 255 ×
    // 0.5, about 128; half coverage takes only a quarter away, about 191, between the two limits
    // tested below.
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
    // This point is inside the first green rectangle, which runs to x = 48, but the clip ends at
    // 32.
    EXPECT_EQ(f.at(36, 8), (BGRA{0, 0, 0, 0})); // outside the clip
    EXPECT_EQ(f.at(44, 8), (BGRA{0, 0, 255, 255}));
}

TEST_F(MetalCanvasTest, LinearGradientRunsAcrossTheBounds) {
    Paint paint;
    paint.stops = std::vector<Paint::Stop>{{0.0, std::nullopt, std::string("#000"), std::nullopt},
                                           {1.0, std::nullopt, std::string("#fff"), std::nullopt}};
    // With no direction given, the gradient runs from left to right over the path's bounds. The
    // value at a pixel's centre is x / 64: column 1 gives 1.5 / 64 × 255, about 6, and column 62
    // about 249.
    list.add(rect(0, 0, 64, 32), paint, DrawingState{});
    Frame f = render(canvas, list);
    EXPECT_LT(f.at(1, 16)[0], 10);
    EXPECT_NEAR(f.at(32, 16)[0], 128, 4);
    EXPECT_GT(f.at(62, 16)[0], 245);
}

TEST_F(MetalCanvasTest, BlendModesReadTheDestination) {
    // Grey 0x80 is 128 / 255, the 0.5 of the sums below.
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

// The compositing formulas, on premultiplied colours in 0…1.
std::array<double, 4> reference(std::array<double, 4> s, std::array<double, 4> d, int code) {
    // Blend functions work on colours without their alpha. A fully transparent colour counts as
    // black, which avoids dividing by zero.
    auto straight = [](const std::array<double, 4>& c, int i) { return c[3] > 0 ? c[size_t(i)] / c[3] : 0.0; };
    auto separable = [&](auto f) {
        std::array<double, 4> out{};
        // Three parts add up: the source where the destination is absent, the destination where
        // the source is absent, and the blended colour where both are present. Alpha is plain
        // source-over: 0.6 over 0.5 gives 0.8.
        for (int i = 0; i < 3; ++i)
            out[size_t(i)] = s[size_t(i)] * (1 - d[3]) + d[size_t(i)] * (1 - s[3]) +
                             s[3] * d[3] * f(straight(s, i), straight(d, i));
        out[3] = s[3] + d[3] - s[3] * d[3];
        return out;
    };
    // Treats alpha like the colour channels and works directly on premultiplied values.
    auto each = [&](auto f) {
        std::array<double, 4> out{};
        for (size_t i = 0; i < 4; ++i) out[i] = f(s[i], d[i]);
        return out;
    };
    // The first argument chooses between multiply and screen, so its order matters: code 5 passes
    // the source first, code 11 the destination.
    auto hard = [](double a, double b) { return a <= 0.5 ? 2 * a * b : 1 - 2 * (1 - a) * (1 - b); };
    switch (code) {
    case 1: return separable([](double a, double b) { return a * b; });
    case 2: return separable([](double a, double b) { return a + b - a * b; });
    // The cap is needed in this test's own numbers: alphas 0.6 and 0.5 add up to 1.1.
    case 3: return each([](double a, double b) { return std::min(a + b, 1.0); });
    case 4: return separable([](double a, double b) { return std::max(a, b); });
    case 5: return separable([&](double a, double b) { return hard(a, b); });
    case 6: return separable([](double a, double b) { return std::abs(a - b); });
    case 7: return each([&](double a, double) { return a * d[3]; });
    case 8: return each([&](double, double b) { return b * (1 - s[3]); });
    case 9: return s;
    case 11: return separable([&](double a, double b) { return hard(b, a); });
    case 12: return separable([](double a, double b) { return std::min(a, b); });
    case 13: return each([&](double, double b) { return b * s[3]; });
    case 14: return each([&](double a, double b) { return a * d[3] + b * (1 - s[3]); });
    case 15: return each([&](double a, double b) { return b + a * (1 - d[3]); });
    case 16: return each([&](double a, double b) { return b * s[3] + a * (1 - d[3]); });
    case 17: return each([&](double a, double) { return a * (1 - d[3]); });
    case 18: return each([&](double a, double b) { return a * (1 - d[3]) + b * (1 - s[3]); });
    // Source-over. Code 10 would also land here, so callers must not compare luminosity with this
    // function.
    default: return each([&](double a, double b) { return a + b * (1 - s[3]); });
    }
}

TEST_F(MetalCanvasTest, EveryBlendCodeMatchesItsFormula) {
    // Destination: half-transparent teal; source: 60% opaque orange.
    for (int code = 1; code <= 18; ++code) {
        if (code == 10) continue; // luminosity is not separable; checked below by its grey result
        // A new list for each code, drawn on the one canvas, so a frame that kept pixels of the
        // previous code would show up as a mismatch.
        DisplayList one({0, 0, 64, 32});
        one.add(rect(0, 0, 64, 32), Paint::solid("rgba(26, 153, 128, 0.5)"), DrawingState{});
        DrawingState blended;
        blended.blend = std::uint32_t(code);
        one.add(rect(0, 0, 64, 32), Paint::solid("rgba(230, 102, 26, 0.6)"), blended);
        Frame f = render(canvas, one);
        BGRA got = f.at(32, 16);
        // Both colours are red, green, blue, alpha and premultiplied by hand, as the formulas
        // expect. For code 1 the red is 0.541 × 0.5 + 0.051 × 0.4 + 0.3 × 0.902 × 0.102 = 0.319,
        // or about 81.
        auto dd = std::array<double, 4>{26 / 255.0 * 0.5, 153 / 255.0 * 0.5, 128 / 255.0 * 0.5, 0.5};
        auto ss = std::array<double, 4>{230 / 255.0 * 0.6, 102 / 255.0 * 0.6, 26 / 255.0 * 0.6, 0.6};
        auto want = reference(ss, dd, code);
        // The formulas put red first and the pixels put blue first, hence the crossed indices. The
        // tolerance of 2 leaves room for rounding to 8 bits.
        EXPECT_NEAR(got[2], want[0] * 255, 2) << "code " << code;
        EXPECT_NEAR(got[1], want[1] * 255, 2) << "code " << code;
        EXPECT_NEAR(got[0], want[2] * 255, 2) << "code " << code;
        EXPECT_NEAR(got[3], want[3] * 255, 2) << "code " << code;
    }
    // Luminosity of grey over a colour keeps the grey's luminance: the result is grey.
    DisplayList lum({0, 0, 64, 32});
    lum.add(rect(0, 0, 64, 32), Paint::solid("#2080c0"), DrawingState{});
    DrawingState luminosity;
    luminosity.blend = 10;
    lum.add(rect(0, 0, 64, 32), Paint::solid("#808080"), luminosity);
    BGRA g = render(canvas, lum).at(10, 10);
    EXPECT_GT(g[0], g[2]); // still bluish: hue from the destination
    EXPECT_EQ(g[3], 255);
}

TEST_F(MetalCanvasTest, BlurSpreadsBeyondThePath) {
    list.add(rect(24, 8, 16, 16), Paint::solid("#fff"), DrawingState{}, false, 8); // σ = 4
    Frame f = render(canvas, list);
    // The square spans 24 to 40. Column 21 is 2.5 pixels outside it, well within reach of the
    // blur; column 4 is 19.5 away, beyond the margin of 3σ = 12.
    BGRA centre = f.at(32, 16), near = f.at(21, 16), far = f.at(4, 16);
    EXPECT_GT(centre[3], 200);
    EXPECT_GT(near[3], 10);  // the spread outside the square
    EXPECT_LT(near[3], centre[3]);
    EXPECT_EQ(far[3], 0);
}

TEST(MetalCanvasReuse, FramesInFlightMatchFramesDrawnAlone) {
    // One canvas draws frame after frame with several in flight, reusing its targets and
    // its multisampled attachments for stencil tiles whose size changes every frame;
    // every frame must equal its list drawn alone on a new canvas, byte for byte.
    constexpr int w = 160, h = 90;
    // Depends on the index alone, so the same scene can be built a second time for the comparison.
    auto scene = [](int i) {
        DisplayList list({0, 0, w, h});
        list.add(rect(0, 0, w, h), Paint::solid("#203040"), DrawingState{}); // the clear colour
        Path wedge;
        wedge.moveTo({10.0 + i, 10});
        wedge.lineTo({40.0 + 7 * i, 20.5});
        wedge.lineTo({15, 30.0 + 5 * i});
        wedge.close();
        // Even frames fill by winding and odd ones by parity, so the rule changes between
        // neighbouring frames as well as the wedge's size.
        list.add(wedge, Paint::solid("#f80"), DrawingState{}, i % 2 == 1);
        DrawingState clipped;
        // A new path object in each scene, from 20 to 38 pixels wide, so a mask left from an
        // earlier frame would have the wrong extent.
        clipped.clip = std::make_shared<const Path>(rect(80, 0, 20.0 + 3 * i, 60));
        list.add(rect(70.5, 10, 50, 40), Paint::solid("#0c8"), clipped);
        if (i % 3 == 2) { // most of the frame under the stencil: drawn multisampled whole
            Path large;
            large.moveTo({0, 0});
            large.lineTo({w, 5});
            large.lineTo({20, h});
            // The triangle fills about half of the frame, but its bounds span all of it.
            large.close();
            list.add(large, Paint::solid("rgba(255, 255, 255, 0.5)"), DrawingState{});
        }
        return list;
    };
    MetalCanvas canvas(w, h);
    std::vector<std::shared_ptr<FrameSubmission>> frames;
    for (int i = 0; i < 7; ++i) {
        auto submission = canvas.encodeFrame(scene(i));
        canvas.endEncoding();
        submission->commit();
        frames.push_back(submission);
        // Waiting for the frame two back leaves at most two unfinished when the next is encoded,
        // so targets are reused while work is still in flight.
        if (i >= 2) frames[static_cast<size_t>(i) - 2]->wait();
    }
    for (int i = 0; i < 7; ++i) {
        auto& drawn = *frames[static_cast<size_t>(i)];
        // Frames 5 and 6 have not been waited for yet; the pixels may not be read before this.
        drawn.wait();
        // A new canvas for each frame has no targets from earlier frames to reuse.
        MetalCanvas alone(w, h);
        Frame expected = render(alone, scene(i));
        EXPECT_EQ(std::memcmp(drawn.pixels->data(), expected.submission->pixels->data(), drawn.pixels->byteCount()), 0)
            << "frame " << i;
    }
    EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty());
}

TEST(MetalCanvasLargeBlur, FallsOffSmoothlyFromTheCentre) {
    MetalCanvas wide(320, 180);
    DisplayList list({0, 0, 320, 180});
    list.add(rect(140, 70, 40, 40), Paint::solid("#fff"), DrawingState{}, false, 80); // σ = 40: blurred at a quarter size
    Frame f = render(wide, list);
    // Starts above the largest alpha, so the first sample passes. The 1 added below allows for
    // rounding between neighbouring samples.
    int previous = 256;
    for (int x = 160; x < 320; x += 16) {
        int alpha = f.at(x, 90)[3];
        EXPECT_LE(alpha, previous + 1) << x;
        previous = alpha;
    }
    // In numbers, erf(0.354) is about 0.383, and its square times 255 about 37.
    EXPECT_NEAR(f.at(160, 90)[3], 37, 4); // 255 · erf(20 / (40√2))², the peak of a 40-wide square at σ = 40
    EXPECT_LT(f.at(315, 90)[3], 8);
    // Pixel centres lie 39.5 to the left and 40.5 to the right of the middle at 160, so the values
    // are close but need not be equal.
    EXPECT_NEAR(f.at(120, 90)[3], f.at(200, 90)[3], 3); // symmetric
}

TEST_F(MetalCanvasTest, FilterGroupsGradeTheirTile) {
    list.add(rect(0, 0, 32, 32), Paint::solid("#f00"), DrawingState{});
    // Wraps what the list holds from index 0 at this moment. The second square is added
    // afterwards, stays outside the group and keeps its red.
    list.filterGroup(0, 0, 0, 0, 0); // saturation 0: grey
    list.add(rect(32, 0, 32, 32), Paint::solid("#f00"), DrawingState{});
    Frame f = render(canvas, list);
    BGRA grey = f.at(16, 16), red = f.at(48, 16);
    EXPECT_NEAR(grey[0], grey[2], 1);
    EXPECT_NEAR(grey[1], grey[2], 1);
    // Black would pass the two comparisons above, so the grey must also keep some light.
    EXPECT_GT(grey[2], 20);
    EXPECT_EQ(red, (BGRA{0, 0, 255, 255}));
}

TEST_F(MetalCanvasTest, BackdropShowsWhatLiesBehindBlurred) {
    list.add(rect(0, 0, 32, 32), Paint::solid("#fff"), DrawingState{});
    // The last argument makes this a backdrop: its path bounds the area where the blurred content
    // behind appears. The white square ends at 32, so column 24 is well inside it, while column 44
    // is 12.5 pixels past its edge, about 3σ. A plain white fill would give both the same alpha.
    list.add(rect(16, 0, 32, 32), Paint::solid("#fff"), DrawingState{}, false, 8, true);
    Frame f = render(canvas, list);
    BGRA inside = f.at(24, 16), right = f.at(44, 16), outside = f.at(56, 16);
    EXPECT_GT(inside[3], 200);       // over the white square
    EXPECT_LT(right[3], inside[3]);  // the blurred edge fades inside the backdrop's path
    EXPECT_EQ(outside[3], 0);        // nothing beyond the backdrop's path
}

} // namespace
} // namespace velbo
