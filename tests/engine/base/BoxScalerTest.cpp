// The box scaler: each target pixel the average of the source pixels it covers, the
// same on one thread as on many, and no copy where shrinking would not help.
#include "engine/base/BoxScaler.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

// Each channel has its own formula, so swapped channels show up. Values wrap at 256 (7 * 40 = 280
// becomes 24), and alpha alternates by column so that its averaging is tested too.
PixelBuffer pattern(int width, int height) {
    PixelBuffer pixels(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels.row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x * 7 + y * 3);
            p[1] = static_cast<std::uint8_t>(x ^ y);
            p[2] = static_cast<std::uint8_t>(y * 11);
            p[3] = static_cast<std::uint8_t>(x % 2 ? 255 : 128);
        }
    return pixels;
}

// The average of the source pixels target pixel (x, y) covers, channel c.
int expected(const PixelBuffer& source, int width, int height, int x, int y, int c) {
    // Neighbouring boxes share a truncated edge, so they tile the source without gap or overlap:
    // 97 columns onto 20 give box 0 columns 0 to 3 and box 1 columns 4 to 8. The target must not
    // exceed the source, or a box could be empty and count 0.
    const int x0 = x * source.width / width, x1 = (x + 1) * source.width / width;
    const int y0 = y * source.height / height, y1 = (y + 1) * source.height / height;
    int sum = 0, count = 0;
    for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx, ++count) sum += source.row(sy)[sx * 4 + c];
    // Rounds to the nearest value, with halves going up.
    return (sum + count / 2) / count;
}

TEST(BoxScaler, AveragesTheCoveredPixelsOnAnyNumberOfThreads) {
    struct Case {
        const char* name;
        int sourceWidth, sourceHeight, width, height;
    };
    const Case cases[] = {
        {"halves", 64, 36, 32, 18},
        {"uneven", 97, 53, 20, 11},
        {"one row", 40, 40, 7, 1},
        {"4K to a stage", 3840, 2160, 770, 433},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelBuffer source = pattern(c.sourceWidth, c.sourceHeight);
        BoxScaler one(1), many(4);
        auto a = one.shrink(source, c.width, c.height);
        auto b = many.shrink(source, c.width, c.height);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->width, c.width);
        ASSERT_EQ(a->height, c.height);
        // Equal bytes cover the whole image across thread counts; the averages are then checked
        // only at the edges and inside.
        EXPECT_EQ(a->bytes, b->bytes);
        for (int y : {0, c.height / 2, c.height - 1})
            for (int x : {0, c.width / 3, c.width - 1})
                for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(a->row(y)[x * 4 + ch], expected(source, c.width, c.height, x, y, ch));
    }
}

// A target as wide as the source gives null even though its height would shrink, and so does a
// width of 0.
TEST(BoxScaler, LeavesFramesAloneThatWouldNotShrink) {
    BoxScaler scaler(2);
    const PixelBuffer source = pattern(32, 18);
    EXPECT_EQ(scaler.shrink(source, 32, 10), nullptr);
    EXPECT_EQ(scaler.shrink(source, 64, 36), nullptr);
    EXPECT_EQ(scaler.shrink(source, 0, 9), nullptr);
    EXPECT_NE(scaler.shrink(source, 31, 17), nullptr);
}

// The tighter side sets the scale and the other is rounded: 433 * 2160 / 3840 = 243.6 gives 244. A
// very narrow source keeps one pixel (50 * 100 / 10000 = 0.5 gives 1), and a box without width
// gives 0 by 0.
TEST(BoxScaler, FitsASizeInsideABoxWithItsAspect) {
    EXPECT_EQ(BoxScaler::fit(3840, 2160, 770, 600), std::make_pair(770, 433));
    EXPECT_EQ(BoxScaler::fit(3840, 2160, 2000, 400), std::make_pair(711, 400));
    EXPECT_EQ(BoxScaler::fit(2160, 3840, 770, 433), std::make_pair(244, 433));
    EXPECT_EQ(BoxScaler::fit(100, 10000, 50, 50), std::make_pair(1, 50));
    EXPECT_EQ(BoxScaler::fit(3840, 2160, 0, 433), std::make_pair(0, 0));
}

} // namespace
} // namespace velbo::test
