#include "engine/review/SpectralScan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace velbo {
namespace {

// Stereo frames with a unit click (both channels) at each given frame.
std::vector<float> clicks(std::int64_t frames, const std::vector<std::int64_t>& at) {
    std::vector<float> s(static_cast<std::size_t>(frames * 2), 0.0f);
    for (std::int64_t i : at) s[static_cast<std::size_t>(2 * i)] = s[static_cast<std::size_t>(2 * i + 1)] = 1.0f;
    return s;
}

// Feeds the signal in blocks of 4800 frames, the last one flagged.
void feed(SpectralScan& scan, const std::vector<float>& stereo) {
    auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    for (std::int64_t at = 0; at < frames; at += 4800) {
        std::int64_t n = std::min<std::int64_t>(4800, frames - at);
        scan.consume(stereo.data() + 2 * at, n, at + n >= frames);
    }
}

std::vector<double> onsetsOf(const std::vector<float>& stereo, double from) {
    SpectralScan scan(static_cast<std::int64_t>(stereo.size() / 2), false);
    feed(scan, stereo);
    return scan.onsets(from);
}

TEST(SpectralScan, BinsOfTheImageRows) {
    const auto& bins = SpectralScan::bins();
    EXPECT_EQ(std::vector<int>(bins.begin(), bins.begin() + 5), (std::vector<int>{1707, 1642, 1580, 1520, 1463}));
    for (int r = 170; r < 180; ++r) EXPECT_EQ(bins[static_cast<std::size_t>(r)], 2) << r;
    EXPECT_EQ(std::set<int>(bins.begin(), bins.end()).size(), 133u);
}

TEST(SpectralScan, FrameCountFollowsTheRange) {
    for (auto [samples, frames] : std::vector<std::pair<std::int64_t, std::size_t>>{{48000, 198}, {511, 0}, {512, 1}, {752, 2}}) {
        SpectralScan scan(samples, false);
        feed(scan, std::vector<float>(static_cast<std::size_t>(samples * 2), 0.0f));
        EXPECT_EQ(scan.flux().size(), frames) << samples;
        EXPECT_EQ(scan.levels().size(), frames) << samples;
    }
}

TEST(SpectralScan, ClicksInSilence) {
    // A click on the first sample of a range that starts at 0 is an onset at 0; the
    // same click opening a range cut from the middle has no history and is not.
    EXPECT_EQ(onsetsOf(clicks(48000, {0}), 0), std::vector<double>{0.0});
    EXPECT_TRUE(onsetsOf(clicks(48000, {0}), 12).empty());
    // Clicks well inside the range land on their frame.
    auto found = onsetsOf(clicks(96000, {24000, 72000}), 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0], 0.5, 0.006);
    EXPECT_NEAR(found[1], 1.5, 0.006);
    // Silence has no onsets.
    EXPECT_TRUE(onsetsOf(clicks(48000, {}), 0).empty());
}

TEST(SpectralScan, OnsetsKeepThirtyMillisecondsApart) {
    // Two attacks 20 ms apart: only the first; 40 ms apart: both.
    auto close = onsetsOf(clicks(96000, {24000, 24960}), 0);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_NEAR(close[0], 0.5, 0.006);
    auto apart = onsetsOf(clicks(96000, {24000, 25920}), 0);
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_NEAR(apart[1] - apart[0], 0.04, 0.006);
}

TEST(SpectralScan, OppositeChannelsFoldToTheLeft) {
    std::vector<float> s(2 * 48000);
    for (std::size_t i = 0; i < 48000; ++i) {
        float v = i >= 24000 ? static_cast<float>(std::sin(i * 0.1)) : 0.0f;
        s[2 * i] = v;
        s[2 * i + 1] = -v;
    }
    SpectralScan scan(48000, false);
    feed(scan, s);
    float loudest = 0;
    for (float level : scan.levels()) loudest = std::max(loudest, level);
    EXPECT_GT(loudest, 100.0f); // not folded to silence
    EXPECT_FALSE(scan.onsets(0).empty());
}

TEST(SpectralScan, SpectrumLevelsInBytes) {
    // A 1 kHz sine at full scale and 20 dB below: the bytes at its rows differ by about 51.
    auto row = [](double amplitude, bool last) {
        std::vector<float> s(2 * 48000);
        for (std::size_t i = 0; i < 48000; ++i) s[2 * i] = s[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000 * i / 48000.0));
        SpectralScan scan(48000, true);
        feed(scan, s);
        const auto& bins = SpectralScan::bins();
        int r = 0;
        while (bins[static_cast<std::size_t>(r)] > 85) ++r; // 1 kHz is bin 85.3
        return scan.plot()[static_cast<std::size_t>(r) * SpectralScan::columns + (last ? SpectralScan::columns - 1 : 700)];
    };
    int full = row(1.0, false), quiet = row(0.1, false);
    EXPECT_GE(full, 250);
    EXPECT_NEAR(full - quiet, 51, 2);
    EXPECT_GT(row(1.0, true), 100); // the last column comes from the end padding

    SpectralScan plain(48000, false);
    EXPECT_TRUE(plain.plot().empty());
    SpectralScan silent(48000, true);
    feed(silent, std::vector<float>(2 * 48000, 0.0f));
    for (auto byte : silent.plot()) ASSERT_EQ(byte, 0);
}

} // namespace
} // namespace velbo
