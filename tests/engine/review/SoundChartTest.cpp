/*
 * Draws charts from hand-made sound reviews and checks their size, their errors and single pixels.
 * `review` supplies data with known extremes, `SoundChart::draw` paints it into a pixel buffer,
 * and `at` reads a pixel back. The pixel positions are fixed layout numbers, so a change to the
 * chart's margins or row heights has to be carried over here.
 */
#include "engine/review/SoundChart.hpp"
#include "engine/review/SoundReview.hpp"

#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

// The first layer is a mix at full scale; those after it are silent reference voices. Each has a
// waveform of 1440 columns, which drawing requires.
SoundReview review(std::size_t layers) {
    SoundReview r;
    r.report.from = 0;
    r.report.to = 75;
    for (std::size_t i = 0; i < layers; ++i) {
        r.report.layers.push_back({i == 0 ? "mix" : "voice", i > 0, i == 0 ? std::optional(-3.0) : std::nullopt, {1, 30}});
        r.waveforms.emplace_back(1440, i == 0 ? 1.0f : 0.0f);
    }
    r.spectrum.assign(180 * 1440, 0);
    // The spectrum has 180 rows of 1440 bytes, all 0 except the very last, at row 179, column
    // 1439.
    r.spectrum[1440 * 179 + 1439] = 255;
    return r;
}

// The pixel at (x, y) as (r, g, b).
std::array<int, 3> at(const PixelBuffer& p, int x, int y) {
    // Pixels are stored blue first, so the order is turned round here.
    const std::uint8_t* q = p.row(y) + x * 4;
    return {q[2], q[1], q[0]};
}

TEST(SoundChart, SizeFollowsTheLayers) {
    // Each further layer adds 113 pixels: 470 + 3 × 113 = 809.
    for (auto [layers, height] : std::vector<std::pair<std::size_t, int>>{{1, 470}, {4, 809}}) {
        PixelBuffer full = SoundChart::draw(review(layers), false);
        EXPECT_EQ(full.width, 1630);
        EXPECT_EQ(full.height, height);
        EXPECT_EQ(SoundChart::draw(review(layers), true).height, height - 62);
    }
    auto png = SoundChart::png(review(1));
    ASSERT_GT(png.size(), 24u);
    // A PNG signature spells its name in bytes 1 to 3, after one non-text byte.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

TEST(SoundChart, NeedsThePlotData) {
    SoundReview plain = review(2);
    plain.waveforms.pop_back();
    EXPECT_EQ(test::errorOf([&] { SoundChart::draw(plain, false); }), "Missing audio chart data");
    SoundReview noSpectrum = review(1);
    noSpectrum.spectrum.clear();
    EXPECT_EQ(test::errorOf([&] { SoundChart::png(noSpectrum); }), "Missing audio chart data");
}

TEST(SoundChart, SpectrumAndWaveformPixels) {
    PixelBuffer p = SoundChart::draw(review(1), false);
    // The spectrum's top row in a one-layer chart; the plot's left edge is x = 154.
    const int s = 113 + 118;
    EXPECT_EQ(at(p, 154, s), (std::array<int, 3>{15, 16, 24}));             // byte 0
    EXPECT_EQ(at(p, 154 + 1439, s + 179), (std::array<int, 3>{255, 255, 228})); // byte 255
    EXPECT_EQ(at(p, 0, 0), (std::array<int, 3>{18, 18, 17}));               // background
    // A full-scale column reaches the full half height of 42 around the centre line.
    EXPECT_NE(at(p, 160, 114 + 54 - 41), at(p, 160, 114 + 54 - 44));
    // The silent second layer of a taller chart draws no bars.
    PixelBuffer two = SoundChart::draw(review(2), false);
    EXPECT_EQ(at(two, 160, 227 + 54 - 20), at(two, 160, 227 + 54 + 20));
}

} // namespace
} // namespace velbo
