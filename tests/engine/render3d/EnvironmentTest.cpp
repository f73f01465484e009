/*
 * Checks the environment maps in two stages: first the preset scenes and the blur parameters as
 * plain values, then a real bake of the room on the GPU. The bake is copied into a buffer and
 * decoded from half floats, and its faces are compared by luminance. Both stages rely on one atlas
 * layout, 768 by 1024 texels, in which each level is a block of three by two square faces;
 * blurBlock's x and y and the face() lambda must agree on it.
 */
#include "engine/render3d/Environment.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/render3d/GPU3D.hpp"
#include "tests/support/GPUTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace velbo {
namespace {

TEST(Environment, PresetRooms) {
    struct Case {
        Environment::PresetScene scene;
        std::size_t draws;
        Vec3 roomCentre;
        Vec3 light;
    };
    Case cases[] = {
        {Environment::roomDraws(), 13, {-0.757, 13.219, 0.717}, {0.418, 16.199, 0.3}},
        {Environment::studioDraws(), 5, {}, {0, 11, 2}},
        {Environment::obsidianDraws(), 5, {}, {0, 10, 0}},
        {Environment::sunsetDraws(), 5, {}, {8, 8, 5}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.scene.draws.size(), c.draws);
        ASSERT_EQ(c.scene.geometries.size(), 1u);
        ASSERT_EQ(c.scene.lights.size(), 1u);
        EXPECT_EQ(c.scene.lights[0].kind, Light3D::Kind::point);
        EXPECT_EQ(c.scene.lights[0].position, c.light);
        // Draw 0 is the enclosing room. It shows its back faces because it is seen from inside.
        const Draw3D& room = c.scene.draws[0];
        EXPECT_EQ(room.material.side, Material3D::Side::back);
        EXPECT_EQ(room.material.kind, Material3D::Kind::physical);
        // Column 3 of the world matrix is its translation, here the middle of the room.
        Vec4 centre = room.world.column(3);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((Vec3{centre.x, centre.y, centre.z}), c.roomCentre);
        for (const Draw3D& d : c.scene.draws) EXPECT_EQ(d.geometry, 1);
    }
    // Panels are unlit, far brighter than 1; the room's brightest sits overhead.
    const Draw3D& top = Environment::roomDraws().draws.back();
    EXPECT_EQ(top.id, 13);
    EXPECT_EQ(top.material.id, 8);
    EXPECT_EQ(top.material.kind, Material3D::Kind::basic);
    EXPECT_EQ(top.material.color, (Vec3F{100, 100, 100}));
    EXPECT_EQ(Environment::scene(EnvironmentPreset3D::sunset).draws[1].material.color, (Vec3F{95, 46, 12}));
}

TEST(Environment, LevelsAndBlurBlocks) {
    // Sizes halve from 256 down to 16 at level 4, and the levels after it stay at 16.
    const int sizes[] = {256, 128, 64, 32, 16, 16, 16, 16, 16, 16, 16};
    for (int k = 0; k < Environment::levels; ++k) EXPECT_EQ(Environment::levelSize(k), sizes[k]);
    EXPECT_EQ(Environment::levelSigma(0), 0);
    EXPECT_EQ(Environment::levelSigma(2), 1.0 / 64);
    EXPECT_EQ(Environment::levelSigma(10), 0.582);

    // Level 1 from level 0: 255 texel steps over a quarter turn.
    auto first = Environment::blurBlock(0, 1, 1.0 / 128, true, {1, 1, 1});
    EXPECT_FLOAT_EQ(first.dTheta, static_cast<float>(M_PI / 510));
    // The kernel is cut off at three sigma: 3 / 128 divided by π / 510 is about 3.8, which floors
    // to 3, and the centre tap makes 4.
    EXPECT_EQ(first.samples, 1 + std::floor(3 * (1.0 / 128) / (M_PI / 510)));
    EXPECT_EQ(first.x, 0);
    // Level 1 has faces of 128, and its block starts four faces above the bottom: 1024 - 4 · 128 =
    // 512.
    EXPECT_EQ(first.y, 512);
    EXPECT_EQ(first.size, 128);
    EXPECT_EQ(first.mip, 8);
    EXPECT_EQ(first.latitudinal, 1);
    // Level 7 sits third in the row of 16-texel levels.
    auto seventh = Environment::blurBlock(7, 7, 0.1, false, {0, 1, 0});
    // Three faces of 16 to a level and three levels before it in the row, from level 4 on: 3 · 16
    // · 3 = 144. The row starts at 1024 - 4 · 16 = 960.
    EXPECT_EQ(seventh.x, 144);
    EXPECT_EQ(seventh.y, 960);
    EXPECT_EQ(seventh.mip, 1);

    // The weights the kernel takes sum to one: w0 + 2·(w1 … w(samples−1)).
    auto sumOf = [](const Environment::BlurBlock& b) {
        // The centre tap counts once; each other weight serves a tap on both sides.
        double sum = b.weights[0];
        for (int j = 1; j < static_cast<int>(b.samples); ++j) sum += 2 * b.weights[static_cast<std::size_t>(j)];
        return sum;
    };
    EXPECT_NEAR(sumOf(first), 1, 1e-6);
    // However wide the blur, the taps stay at the kernel's 20.
    for (double sigma : {0.3, 5.0, 1e30, std::numeric_limits<double>::infinity()}) {
        auto wide = Environment::blurBlock(0, 0, sigma, true, {0, 1, 0});
        EXPECT_EQ(wide.samples, 20) << sigma;
        EXPECT_NEAR(sumOf(wide), 1, 1e-5) << sigma;
        for (float w : wide.weights) EXPECT_TRUE(std::isfinite(w)) << sigma;
    }
    auto infinite = Environment::blurBlock(0, 0, std::numeric_limits<double>::infinity(), true, {0, 1, 0});
    // This step is 2π / 39: the centre and 19 taps on each side spread evenly over a full turn,
    // since an infinite sigma gives no finite step count to work from.
    EXPECT_FLOAT_EQ(infinite.dTheta, 0.16110731556870733f);
    // An infinitely wide Gaussian is flat, so the last weight equals the first.
    EXPECT_FLOAT_EQ(infinite.weights[19], infinite.weights[0]);
    EXPECT_EQ(Environment::poleAxis(9), (Vec3{1, 1, 1}));
}

float halfToFloat(std::uint16_t h) {
    // Five exponent bits and ten of mantissa. Exponent 0 means a subnormal, mantissa · 2^-24;
    // otherwise the implicit leading bit is added. 0x3C00 has exponent 15 and mantissa 0, giving
    // 1024 · 2^-10 = 1.
    int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -value : value;
}

class EnvironmentBake : public test::GPUTest {};

TEST_F(EnvironmentBake, TheRoomLightsTheAtlasFromAboveAndEveryLevelHoldsIt) {
    auto atlas = Environment::bake(GPU3D::shared(), EnvironmentPreset3D::room, 0);
    ASSERT_EQ(atlas->width(), 768u);
    ASSERT_EQ(atlas->height(), 1024u);
    auto commands = GPUDevice::shared().makeCommandBuffer();
    auto bytes = commands->readbackBytes(atlas);
    // The readback is recorded before the commit, and its contents are read after the wait, when
    // the GPU has finished writing them.
    commands->commit();
    commands->waitUntilCompleted();
    ASSERT_FALSE(commands->error());
    const auto* halves = reinterpret_cast<const std::uint16_t*>(bytes->contents());
    auto luminance = [&](int x, int y) {
        // Four halves to a texel and 768 texels to a row, which is why the atlas size is asserted
        // first. Alpha is left out of the mean.
        const std::uint16_t* p = halves + (static_cast<std::size_t>(y) * 768 + static_cast<std::size_t>(x)) * 4;
        return (halfToFloat(p[0]) + halfToFloat(p[1]) + halfToFloat(p[2])) / 3;
    };
    // The mean, least and greatest luminance of a level's face, over its square.
    struct Stats {
        double mean = 0, least = 1e30, most = 0;
    };
    auto face = [&](int level, int f) {
        int s = Environment::levelSize(level);
        // Levels after 4 sit side by side in the bottom row. Level 10, face 4: x0 = 3 · 16 · 6 +
        // 16 = 304 and y0 = 1024 - 64 + 16 = 976.
        int x0 = 3 * s * std::max(0, level - 4) + (f % 3) * s, y0 = 1024 - 4 * s + (f / 3) * s;
        Stats out;
        for (int y = y0; y < y0 + s; ++y)
            for (int x = x0; x < x0 + s; ++x) {
                double v = luminance(x, y);
                out.mean += v;
                out.least = std::min(out.least, v);
                out.most = std::max(out.most, v);
            }
        out.mean /= s * s;
        return out;
    };
    for (int level = 0; level < Environment::levels; ++level) {
        SCOPED_TRACE(level);
        // Faces 1 and 4 are the middle column of the block, looking up and down.
        Stats up = face(level, 1), down = face(level, 4);
        EXPECT_TRUE(std::isfinite(up.mean) && std::isfinite(down.mean));
        EXPECT_GT(up.least, 0);
        EXPECT_GT(down.least, 0);
    }
    // The ceiling panel and the point light overhead: the brightest texels look up.
    EXPECT_GT(face(0, 1).most, face(0, 4).most);
    // Blurring flattens the overhead lights: the roughest level varies far less.
    auto spread = [](const Stats& s) { return (s.most - s.least) / s.mean; };
    // The spread is divided by the mean, so levels of different overall brightness can be
    // compared.
    EXPECT_LT(spread(face(10, 1)), spread(face(0, 1)) / 4);
}

} // namespace
} // namespace velbo
