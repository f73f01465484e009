/*
 * Checks that converting a picture to YUV in parallel bands gives the same bytes as converting it
 * in one piece. Each picture size goes through a single-band converter once and through a banded
 * one twice, and the resulting planes are compared.
 */
#include "engine/media/YUVConverter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace velbo {
namespace {

struct Planes {
    std::vector<std::uint8_t> y, u, v;
    // Each chroma plane has half the width and half the height, rounded down, so the sizes used
    // here are even.
    Planes(int w, int h) : y(size_t(w) * size_t(h)), u(size_t(w / 2) * size_t(h / 2)), v(size_t(w / 2) * size_t(h / 2)) {}
};

Planes convert(YUVConverter& converter, const PixelBuffer& frame) {
    Planes p(frame.width, frame.height);
    std::uint8_t* planes[3] = {p.y.data(), p.u.data(), p.v.data()};
    // The strides equal the plane widths, without padding, so whole vectors can be compared.
    int strides[3] = {frame.width, frame.width / 2, frame.width / 2};
    converter.convert(PixelFrame::view(frame), planes, strides);
    return p;
}

int largestGap(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int gap = 0;
    // Widened to int before subtracting. The loop runs over a, so b must be at least as long.
    for (size_t i = 0; i < a.size(); ++i) gap = std::max(gap, std::abs(int(a[i]) - int(b[i])));
    return gap;
}

TEST(YUVConverter, BandsOnSeveralThreadsMatchOneWholeConversion) {
    // Heights that split unevenly into bands; content that changes on every row. Chroma
    // averages 2×2 blocks, so bands of even height give exactly the whole picture.
    for (auto [w, h] : {std::pair{320, 180}, std::pair{64, 38}, std::pair{2, 2}}) {
        PixelBuffer frame(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* px = frame.row(y) + size_t(x) * 4;
                // The products wrap at 256, which does no harm: the pattern just has to differ
                // from row to row so that a misplaced band shows.
                px[0] = std::uint8_t(x * 7 + y);
                px[1] = std::uint8_t(y * 13);
                px[2] = std::uint8_t((x ^ y) * 5);
                px[3] = 255;
            }
        YUVConverter whole(w, h, 1), banded(w, h, 8);
        EXPECT_EQ(whole.bands(), 1);
        // Eight is an upper limit, with at least 16 rows to a band: 180 rows give 8 bands, 38 give
        // 2, and 2 rows give 1.
        EXPECT_EQ(banded.bands(), std::min(8, std::max(1, h / 16)));
        Planes a = convert(whole, frame), b = convert(banded, frame);
        Planes c = convert(banded, frame); // the pool runs again
        EXPECT_EQ(a.y, b.y) << w << "x" << h;
        EXPECT_EQ(largestGap(a.u, b.u), 0) << w << "x" << h;
        EXPECT_EQ(largestGap(a.v, b.v), 0) << w << "x" << h;
        EXPECT_EQ(b.y, c.y);
        EXPECT_EQ(b.u, c.u);
    }
}

} // namespace
} // namespace velbo
