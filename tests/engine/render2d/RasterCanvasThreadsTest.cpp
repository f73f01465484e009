// The CPU canvas's bands drawn across threads: the same list gives the same bytes on
// one thread and on several, frame after frame on the same canvas. Also built with
// ThreadSanitizer, where any data race between the bands fails the run.
#include "engine/render2d/RasterCanvas.hpp"

#include "tests/support/SimpleShapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velbo {
namespace {

constexpr int sceneWidth = 200, sceneHeight = 150;

DrawingState turnedAt(double x, double y, double degrees) {
    DrawingState s;
    s.matrix = AffineTransform::rotation(degrees * std::numbers::pi / 180).concatenating(AffineTransform::translation(x, y));
    return s;
}

// Paths, simple shapes and clipped draws over every band, with edges that split samples.
DisplayList threadScene(int frame) {
    DisplayList list(Rect{0, 0, double(sceneWidth), double(sceneHeight)});
    Path clip;
    clip.addEllipse({20, 10, 160, 130});
    DrawingState clipped;
    clipped.clip = std::make_shared<const Path>(clip);
    for (int i = 0; i < 24; ++i) {
        double a = i * 0.7 + frame;
        Path p;
        p.moveTo({100 + 90 * std::cos(a), 75 + 70 * std::sin(a)});
        p.lineTo({100 + 40 * std::cos(a + 2.1), 75 + 60 * std::sin(a + 2.1)});
        p.lineTo({100 + 70 * std::cos(a + 4.0), 75 + 30 * std::sin(a + 4.0)});
        p.close();
        Paint paint = Paint::solid(i % 2 ? "rgba(230, 102, 26, 0.8)" : "#2c7a7b");
        list.add(p, paint, i % 3 ? DrawingState{} : clipped, i % 4 == 0);
        list.shape(test::box(30 + i, 12, {4, 4, 4, 4}), paint, turnedAt(10 + 8 * i, 20 + 5 * i, 13.0 * i));
        if (i % 5 == 0) list.shape(test::ellipse(40, 24, 3), paint, clipped);
    }
    return list;
}

TEST(RasterCanvasThreads, BandsDrawnOnManyThreadsMatchOneThread) {
    RasterCanvas one(sceneWidth, sceneHeight, 1), many(sceneWidth, sceneHeight, 4);
    std::vector<std::uint8_t> alone(sceneWidth * sceneHeight * 4), shared(sceneWidth * sceneHeight * 4);
    for (int frame = 0; frame < 3; ++frame) {
        DisplayList list = threadScene(frame);
        ASSERT_TRUE(RasterCanvas::draws(list));
        one.draw(list, alone.data(), sceneWidth * 4);
        many.draw(list, shared.data(), sceneWidth * 4);
        EXPECT_EQ(alone, shared) << "frame " << frame;
    }
}

} // namespace
} // namespace velbo
